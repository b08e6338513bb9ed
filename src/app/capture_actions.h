// The capture actions: a selection of the frozen screens copied, saved, saved under a chosen
// name or pinned on the desktop; the pin windows and their commands.
#pragma once

#include <optional>
#include <string>

#include "capture/rect.h"
#include "encode/image.h"
#include "shell/shell.h"
#include "util/app_error.h"

namespace glimmora {

struct CaptureResult {
    std::optional<std::string> path;
    bool copied = false;
    std::uint32_t width = 0, height = 0;
};
std::string capture_result_json(const CaptureResult& r);

Res<CaptureResult> run_capture_action(RgbaImage image, const Rect& region, const std::string& action);
// An action is under way: it ends the capture, or steps it aside and brings it back, itself.
bool capture_action_in_flight();

// PNG and bitmap onto the clipboard, served by this program while it runs.
VoidRes copy_image_to_clipboard(const RgbaImage& image, const std::vector<std::uint8_t>& png);
// The same, with the file `path` offered beside the picture: a file manager pastes the file, a
// text field its path.
VoidRes copy_image_and_file_to_clipboard(const RgbaImage& image, const std::vector<std::uint8_t>& png,
                                         const std::string& path);

// The save dialog proposing a free name in `folder`, opened in that folder; none when cancelled.
std::optional<std::string> pick_save_path(const std::string& folder, const std::string& extension,
                                          const shell::DialogPlace& place = {});

VoidRes open_pin_window(const Rect& region, const std::string& file);

void register_capture_commands();

}  // namespace glimmora
