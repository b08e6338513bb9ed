// The system clipboard. What is placed there is served by this program while it runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/app_error.h"

namespace glimmora::platform {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Replaces the clipboard's contents with a picture in two forms: PNG file bytes and
    // bitmap file bytes. An empty form is not offered. Any thread.
    virtual VoidRes set_image(std::vector<std::uint8_t> png, std::vector<std::uint8_t> bmp) = 0;
    // The same picture with, beside it, the file it was written to, offered the way file
    // managers copy a file: its URI (text/uri-list, x-special/gnome-copied-files) and its path
    // as text/plain. A relative `file` is taken from the working folder. Any thread.
    virtual VoidRes set_image_with_file(std::vector<std::uint8_t> png, std::vector<std::uint8_t> bmp,
                                        std::string file) = 0;
    // Replaces the clipboard's contents with text. Any thread.
    virtual VoidRes set_text(std::string utf8) = 0;
};

// The clipboard in force: the system's unless another was installed.
Clipboard& clipboard();
void install_clipboard(std::shared_ptr<Clipboard> c);
// `main_thread_wait` bounds how long a call from another thread waits for the main loop;
// past it the call fails with "portapapeles ocupado: ..." and changes nothing.
std::shared_ptr<Clipboard> make_linux_clipboard(
    std::chrono::milliseconds main_thread_wait = std::chrono::milliseconds(3000));

inline VoidRes set_clipboard_image(std::vector<std::uint8_t> png, std::vector<std::uint8_t> bmp) {
    return clipboard().set_image(std::move(png), std::move(bmp));
}
inline VoidRes set_clipboard_image_with_file(std::vector<std::uint8_t> png, std::vector<std::uint8_t> bmp,
                                             std::string file) {
    return clipboard().set_image_with_file(std::move(png), std::move(bmp), std::move(file));
}
inline VoidRes set_clipboard_text(std::string utf8) { return clipboard().set_text(std::move(utf8)); }

}  // namespace glimmora::platform
