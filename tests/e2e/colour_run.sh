# Where a run of one kind of colour starts in a row of the screen, for tests and benchmarks that
# find the overlay's buttons by their colours.
# (awk reads to the end: a reader that stops early would fail the pipeline.)
colour_run() {  # ROW KIND: the x of the first run of 12 pixels of that kind in the row
  import -window root -crop 1920x1+0+"$1" +repage -depth 8 txt:- 2>/dev/null | awk -F'[ ,:]+' -v kind="$2" '
    function byte(h) { return index("0123456789ABCDEF", substr(h, 1, 1)) * 16 + index("0123456789ABCDEF", substr(h, 2, 1)) - 17 }
    /^[0-9]/ {
      hex = ""; for (i = 1; i <= NF; i++) if ($i ~ /^#[0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F]/) { hex = substr($i, 2, 6); break }
      r = byte(substr(hex, 1, 2)); g = byte(substr(hex, 3, 2)); b = byte(substr(hex, 5, 2))
      hit = kind == "blue" ? (b > 200 && r < 110 && g > 90 && g < 170) : (r >= 225 && g >= 225 && b >= 225)
      if (found == "") { if (hit) { if (run == 0) first = $1; if (++run >= 12) found = first } else run = 0 }
    }
    END { print found }'
}
