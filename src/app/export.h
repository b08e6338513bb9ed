// The editor's export: a capture session's picture cropped, resized, annotated, framed on a
// background with a soft shadow, and written as PNG or JPEG, optionally also to the clipboard.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "util/local_time.h"
#include "encode/anotacion.h"
#include "encode/image.h"
#include "encode/marco.h"
#include "util/app_error.h"
#include "util/json.h"

namespace glimmora {

struct ExportRequest {
    std::string session_id;
    std::string format;  // "png" or "jpg", byte for byte
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t quality = 0;
    std::uint32_t margin = 0;
    std::string background;
    bool shadow = false;
    std::vector<Anotacion> annotations;
    std::optional<Recorte> crop;
    std::optional<std::string> file;
    std::optional<std::string> destination;
    bool copy_to_clipboard = false;
};

// Readers of the command's JSON. The error is the reader's message ("missing field
// `copyToClipboard`", "invalid value: integer `256`, expected u8", ...), which the dispatcher
// wraps in its invalid-argument text. Repeated keys are refused by the strict text parser that
// made the value (parse_json_strict), as the dispatcher's is.
std::variant<ExportRequest, std::string> read_export_request(const Json& value);
std::variant<Recorte, std::string> read_recorte(const Json& value);

struct ExportResult {
    std::string path;
    std::uint64_t bytes = 0;
    bool copied = false;
    std::optional<std::string> copy_error;
    std::uint64_t elapsed_ms = 0;
};
// Keys in the order path, bytes, copied, copyError, elapsedMs.
std::string export_result_json(const ExportResult& r);

// Where the export goes: the request's `file` with the extension added when it has another one,
// else a free name in `destination` or in the save folder (reserved there as an empty file).
Res<std::string> export_target_path(const ExportRequest& request, const std::string& extension,
                                    const LocalClock& clock = local_now);

// Sends {stage, done, total} as "pavolkin://export-progress" to every window; a failure to send is
// ignored.
void emit_export_progress(const std::string& stage, std::uint64_t done, std::uint64_t total);

// Tests watch the progress payloads here (nullptr to stop); they are still sent to the windows.
void observe_export_progress(std::function<void(const std::string& payload)> observer);

// Reads the written file back and puts it on the clipboard: a PNG file's own bytes go under
// image/png; for a JPEG, a fast PNG of the decoded picture (JPEG bytes under image/png would fail
// in every program that pastes them). The bitmap form carries the decoded pixels.
VoidRes copy_export_to_clipboard(const std::string& path);

// The whole export; `clock` names generated files.
Res<ExportResult> render_export(const ExportRequest& request, const LocalClock& clock = local_now);

void register_export_commands();

}  // namespace glimmora
