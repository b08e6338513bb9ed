// The text-recognition result windows and the text each one shows.
#pragma once

#include <optional>
#include <string>

#include "shell/shell.h"
#include "util/app_error.h"

namespace glimmora {

inline constexpr const char* kNoTextFound = "No he encontrado texto en esa captura.";
inline constexpr const char* kOcrResultGone = "OCR result window is no longer available.";

// Keeps `text` for a new result window ("ocr-result-" and a UUID) and opens it.
VoidRes open_ocr_result_window(const std::string& text);

// Removes and answers the text kept for `label`.
std::optional<std::string> take_ocr_text(const std::string& label);

// A result window's text goes with the window.
void on_ocr_window_event(const shell::WindowEvent& ev);

// `ocr_result_text` and `ocr_result_copy`.
void register_ocr_result_commands();

}  // namespace glimmora
