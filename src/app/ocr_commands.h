// The text-recognition result windows: opening one, and the commands its page calls.
#pragma once

#include <string>

#include "util/app_error.h"

namespace glimmora {

// Keeps `text` for a new result window ("ocr-result-" and a UUID) and opens it: beside the
// window it was read from when `source_label` names one (a pin), else centred on the screen.
VoidRes open_ocr_result_window(const std::string& text, const std::string& source_label = {});

// `ocr_result_text` and `ocr_result_copy`.
void register_ocr_result_commands();

}  // namespace glimmora
