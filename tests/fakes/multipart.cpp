/*
 * Splits a multipart/form-data body into its parts, strictly: the first departure from the
 * expected layout yields none for the whole body, not the parts read so far. The boundary comes
 * from the content type, then one position moves through the body from delimiter to headers to
 * data until the closing delimiter. Names are compared in lower case, while values and data keep
 * their bytes.
 */
#include "fakes/multipart.h"

#include <cctype>
#include <string_view>

namespace glimmora::fakes {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 127 can be where char is signed.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The value of `key` among "; key=value" parameters, quotes removed (a backslash escapes the
// next character inside quotes); none when absent.
std::optional<std::string> parameter(std::string_view header, std::string_view key) {
    std::size_t i = header.find(';');
    while (i != std::string_view::npos) {
        ++i;
        while (i < header.size() && header[i] == ' ') ++i;
        const std::size_t eq = header.find('=', i);
        if (eq == std::string_view::npos) return std::nullopt;
        const std::string name = lower(trim(header.substr(i, eq - i)));
        std::string value;
        std::size_t j = eq + 1;
        if (j < header.size() && header[j] == '"') {
            for (++j; j < header.size() && header[j] != '"'; ++j) {
                // Stepping over the backslash keeps an escaped quote from ending the value: "a\"b"
                // gives a"b.
                if (header[j] == '\\' && j + 1 < header.size()) ++j;
                value += header[j];
            }
            if (j >= header.size()) return std::nullopt;
            ++j;
        } else {
            while (j < header.size() && header[j] != ';') value += header[j++];
            value = std::string(trim(value));
        }
        if (name == key) return value;
        // Searching from the end of the value keeps a semicolon inside quotes, as in
        // filename="a;b.png", from starting a new parameter.
        i = header.find(';', j);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<FormPartSeen>> parse_multipart(const std::string& content_type, const std::string& body) {
    const std::string_view type = content_type;
    if (lower(trim(type.substr(0, type.find(';')))) != "multipart/form-data") return std::nullopt;
    const auto boundary = parameter(type, "boundary");
    if (!boundary || boundary->empty()) return std::nullopt;
    const std::string dash = "--" + *boundary;
    const std::string_view b = body;
    if (b.substr(0, dash.size() + 2) != dash + "\r\n") return std::nullopt;
    // With boundary X the delimiter is --X, three bytes, so the first part's headers start at
    // offset 5, past its line end.
    std::size_t pos = dash.size() + 2;
    std::vector<FormPartSeen> parts;
    for (;;) {
        const std::size_t head_end = b.find("\r\n\r\n", pos);
        if (head_end == std::string_view::npos) return std::nullopt;
        FormPartSeen part;
        bool disposition = false;
        std::string_view head = b.substr(pos, head_end - pos);
        while (!head.empty()) {
            const std::size_t eol = head.find("\r\n");
            // The last header line has no line end in this slice, so eol is npos and substr takes
            // the remainder.
            const std::string_view line = head.substr(0, eol);
            head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) return std::nullopt;
            const std::string name = lower(trim(line.substr(0, colon)));
            const std::string_view value = trim(line.substr(colon + 1));
            if (name == "content-disposition") {
                if (lower(trim(value.substr(0, value.find(';')))) != "form-data") return std::nullopt;
                const auto part_name = parameter(value, "name");
                if (!part_name) return std::nullopt;
                part.name = *part_name;
                // An empty filename="" still counts as present, unlike a missing one.
                part.file_name = parameter(value, "filename");
                disposition = true;
            } else if (name == "content-type") {
                part.content_type = std::string(value);
            }
        }
        if (!disposition) return std::nullopt;
        const std::size_t data_start = head_end + 4;
        // The line end before a delimiter belongs to the delimiter, so it is left out of the data;
        // line ends within the data stay.
        const std::size_t next = b.find("\r\n" + dash, data_start);
        if (next == std::string_view::npos) return std::nullopt;
        part.data = std::string(b.substr(data_start, next - data_start));
        parts.push_back(std::move(part));
        pos = next + 2 + dash.size();
        if (b.substr(pos, 2) == "--") {
            // Only a line end may follow the closing delimiter.
            const std::string_view rest = b.substr(pos + 2);
            if (!rest.empty() && rest != "\r\n") return std::nullopt;
            return parts;
        }
        // A longer token that merely begins with the delimiter, such as --XY for boundary X, ends
        // up here and refuses the body.
        if (b.substr(pos, 2) != "\r\n") return std::nullopt;
        pos += 2;
    }
}

}  // namespace glimmora::fakes
