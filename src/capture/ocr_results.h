// The text each text-recognition result window shows, kept by the window's label (which also
// proves that a caller is a live result window), and where such a window goes beside a pin.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/work_area.h"
#include "shell/shell.h"

namespace glimmora {

inline constexpr const char* kNoTextFound = "No he encontrado texto en esa captura.";
inline constexpr const char* kOcrResultGone = "OCR result window is no longer available.";

// Where a result window of `width` x `height` goes when it was read from the pin at `pin`,
// `work` being the work area of the pin's monitor (all in physical pixels): `gap` away from
// the pin on its right, else its left, else below or above it, always inside the work area.
// When the pin leaves no such room, where it covers least of the pin (or the middle of the work
// area), and then `over_pin`: the pin is always on top, so the window must be kept above it to be
// seen at all.
struct ResultPlacement {
    std::int32_t x = 0, y = 0;
    bool over_pin = false;
    bool operator==(const ResultPlacement&) const = default;
};
ResultPlacement ocr_result_placement(const platform::ScreenRect& pin, const platform::ScreenRect& work,
                                     std::uint32_t width, std::uint32_t height, std::uint32_t gap);

// Keeps `text` for the result window `label`, replacing what it had.
void keep_ocr_text(const std::string& label, const std::string& text);
// The text kept for `label`, left in place.
std::optional<std::string> stored_ocr_text(const std::string& label);
// Removes and answers the text kept for `label`.
std::optional<std::string> take_ocr_text(const std::string& label);

// A result window's text goes with the window.
void on_ocr_window_event(const shell::WindowEvent& ev);

}  // namespace glimmora
