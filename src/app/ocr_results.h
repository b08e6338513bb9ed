// The text-recognition result windows and the text each one shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/work_area.h"
#include "shell/shell.h"
#include "util/app_error.h"

namespace glimmora {

inline constexpr const char* kNoTextFound = "No he encontrado texto en esa captura.";
inline constexpr const char* kOcrResultGone = "OCR result window is no longer available.";

// Keeps `text` for a new result window ("ocr-result-" and a UUID) and opens it: beside the
// window it was read from when `source_label` names one (a pin), else centred on the screen.
VoidRes open_ocr_result_window(const std::string& text, const std::string& source_label = {});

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

// Removes and answers the text kept for `label`.
std::optional<std::string> take_ocr_text(const std::string& label);

// A result window's text goes with the window.
void on_ocr_window_event(const shell::WindowEvent& ev);

// `ocr_result_text` and `ocr_result_copy`.
void register_ocr_result_commands();

}  // namespace glimmora
