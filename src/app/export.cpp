/*
 * Turns a JSON export request into a picture file and, when asked, a clipboard copy. The request
 * is read field by field into an ExportRequest; render_export then finds the session's picture,
 * renders it in memory, settles the target path, writes the file and reports the result as JSON.
 * Size and format are checked before a path is made, so a request refused there leaves no folder
 * or reserved name behind. The readers return an error text or nothing, while the later steps
 * return Res values. The one piece of state kept here is the progress observer, guarded by its own
 * mutex.
 */
#include "app/export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <any>
#include <cerrno>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <string_view>

#include "app/capture_actions.h"
#include "app/commands.h"
#include "app/state.h"
#include "capture/save_path.h"
#include "capture/sessions.h"
#include "encode/jpeg.h"
#include "encode/png.h"
#include "encode/resize_export.h"
#include "shell/shell.h"
#include "util/files.h"
#include "util/text.h"

namespace glimmora {

namespace fs = std::filesystem;

namespace {

// ------------------------------------------------------------------ reading the request

using Err = std::optional<std::string>;

std::string invalid_type(const Json& v, std::string_view expected) {
    return "invalid type: " + describe_json(v) + ", expected " + std::string(expected);
}

// An empty Err means success, so callers write `if (auto e = ...)` to catch a failure. On a wrong
// type `out` is left untouched.
Err read_text(const Json& v, std::string& out) {
    if (!v.is_string()) return invalid_type(v, "a string");
    out = v.get_ref<const std::string&>();
    return {};
}

// An explicit null clears the value, so it ends the same way as a field that was left out.
Err read_opt_text(const Json& v, std::optional<std::string>& out) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    std::string s;
    if (auto e = read_text(v, s)) return e;
    out = std::move(s);
    return {};
}

Err read_bool(const Json& v, bool& out) {
    if (!v.is_boolean()) return invalid_type(v, "a boolean");
    out = v.get<bool>();
    return {};
}

Err read_u32(const Json& v, std::uint32_t& out) {
    auto r = json_to_u32(v);
    if (auto* e = std::get_if<std::string>(&r)) return *e;
    out = std::get<std::uint32_t>(r);
    return {};
}

// Json keeps unsigned and signed integers as separate types, so both need a range check: 300 fails
// in the first branch, -1 in the second. A float such as 80.0 is a wrong type even though it is a
// whole number.
Err read_u8(const Json& v, std::uint8_t& out) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > 255) return "invalid value: integer `" + std::to_string(u) + "`, expected u8";
        out = static_cast<std::uint8_t>(u);
        return {};
    }
    if (v.is_number_integer()) {
        const auto s = v.get<std::int64_t>();
        if (s < 0 || s > 255) return "invalid value: integer `" + std::to_string(s) + "`, expected u8";
        out = static_cast<std::uint8_t>(s);
        return {};
    }
    return invalid_type(v, "u8");
}

// Casting a double beyond float's range is undefined in C++, so such values become an infinity of
// the same sign: 1e39 gives INFINITY. NaN needs its own test because it fails every comparison and
// would otherwise come out as -INFINITY.
float to_f32(double d) {
    if (std::isnan(d) || std::fabs(d) <= FLT_MAX) return static_cast<float>(d);
    return d > 0 ? INFINITY : -INFINITY;
}

// Integers are accepted as well as floats. Large ones are rounded to what a float can hold:
// 16777217 becomes 16777216.
Err read_f32(const Json& v, float& out) {
    switch (v.type()) {
        case Json::value_t::number_integer: out = static_cast<float>(v.get<std::int64_t>()); return {};
        case Json::value_t::number_unsigned: out = static_cast<float>(v.get<std::uint64_t>()); return {};
        case Json::value_t::number_float: out = to_f32(v.get<double>()); return {};
        default: return invalid_type(v, "f32");
    }
}

// Stops at the first bad item and may leave `out` half filled; read_export_request then drops the
// whole request, so the partial list is not used.
Err read_annotation_list(const Json& v, std::vector<Anotacion>& out) {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    out.clear();
    out.reserve(v.size());
    for (const auto& item : v) {
        auto a = read_anotacion(item);
        if (!a) return a.error().detail;
        out.push_back(std::move(a).value());
    }
    return {};
}

Err read_opt_crop(const Json& v, std::optional<Recorte>& out) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    auto r = read_recorte(v);
    if (auto* e = std::get_if<std::string>(&r)) return *e;
    out = std::get<Recorte>(r);
    return {};
}

constexpr const char* kRequestRecord = "struct ExportRequest";
// The order here is a contract: kRequestFieldRequired and the switch in read_request_field use the
// same indexes, and a request sent as an array is read in this order. A new field has to be added
// at the same position in all three.
constexpr std::string_view kRequestFields[] = {"sessionId",   "format", "width",       "height", "quality",
                                               "margin",      "background", "shadow",  "annotations",
                                               "crop",        "file",   "destination", "copyToClipboard"};
constexpr std::size_t kRequestFieldCount = std::size(kRequestFields);
// Consulted for the object form alone. A missing field marked false keeps the default of
// ExportRequest, so a request without "margin" has margin 0 and gets no frame.
constexpr bool kRequestFieldRequired[kRequestFieldCount] = {true,  true,  true,  true,  true,  false, false,
                                                            false, false, false, false, false, true};

// Stores one value in the member that belongs to its index in kRequestFields. The callers loop
// below kRequestFieldCount, so the default branch is not reached from them.
Err read_request_field(std::size_t index, const Json& v, ExportRequest& r) {
    switch (index) {
        case 0: return read_text(v, r.session_id);
        case 1: return read_text(v, r.format);
        case 2: return read_u32(v, r.width);
        case 3: return read_u32(v, r.height);
        case 4: return read_u8(v, r.quality);
        case 5: return read_u32(v, r.margin);
        case 6: return read_text(v, r.background);
        case 7: return read_bool(v, r.shadow);
        case 8: return read_annotation_list(v, r.annotations);
        case 9: return read_opt_crop(v, r.crop);
        case 10: return read_opt_text(v, r.file);
        case 11: return read_opt_text(v, r.destination);
        case 12: return read_bool(v, r.copy_to_clipboard);
        default: return {};
    }
}

constexpr const char* kCropRecord = "struct Recorte";
constexpr std::string_view kCropFields[] = {"x1", "y1", "x2", "y2"};

// Gives access to the member by its index in kCropFields, so one loop can fill all four. Index 3
// is served by the default branch; callers must stay below 4.
float& crop_field(Recorte& c, std::size_t index) {
    switch (index) {
        case 0: return c.x1;
        case 1: return c.y1;
        case 2: return c.x2;
        default: return c.y2;
    }
}

// ------------------------------------------------------------------ the session

bool plain_folder_name(const std::string& id) {
    // The id becomes part of a path under the data root, so it must be a single name that cannot
    // climb out of its folder. Dots inside a longer name are fine: "a..b" passes.
    if (id.empty() || id == "." || id == "..") return false;
    // The length is given because the set ends with a NUL character: built from the bare literal,
    // the view would stop before it and let ids with an embedded NUL through.
    return id.find_first_of(std::string_view("\\/:\0", 4)) == std::string::npos;
}

// session.json of an earlier run; only imagePath is used, but the record must be whole.
Res<std::string> image_path_of_record(const std::string& text) {
    auto parsed = parse_json_strict(text);
    if (auto* e = std::get_if<std::string>(&parsed)) return AppError::json(*e);
    const Json& v = std::get<Json>(parsed);
    if (!v.is_object()) return AppError::json(invalid_type(v, "struct SessionData"));
    std::string id, dir, image_path;
    std::uint32_t width = 0, height = 0;
    // Checked in this order, so the first missing or mistyped field is the one named in the error.
    // "region" has no comparison of its own and reaches read_rect through the last else. Other
    // keys in the record are ignored.
    const char* fields[] = {"id", "dir", "region", "width", "height", "imagePath"};
    for (const char* key : fields) {
        auto it = v.find(key);
        if (it == v.end()) return AppError::json(std::string("missing field `") + key + "`");
        Err e;
        const std::string_view k = key;
        if (k == "id") e = read_text(*it, id);
        else if (k == "dir") e = read_text(*it, dir);
        else if (k == "width") e = read_u32(*it, width);
        else if (k == "height") e = read_u32(*it, height);
        else if (k == "imagePath") e = read_text(*it, image_path);
        else if (auto r = read_rect(*it); std::holds_alternative<std::string>(r)) e = std::get<std::string>(r);
        if (e) return AppError::json(*e);
    }
    return image_path;
}

// A record read from disk may say anything: its picture must be the session folder's own
// capture.png, reached through no link, or the session is not one of ours.
bool is_session_picture(const std::string& image_path, const std::string& id) {
    std::error_code ec;
    // The root is resolved before it is compared, so a data folder that itself lies behind a link
    // still matches. weakly_canonical also accepts paths that do not exist; a missing picture is
    // reported later, when it is opened.
    const fs::path root = fs::weakly_canonical(fs::path(app_state().data_root), ec);
    if (ec) return false;
    // The session folder and file name are added to the resolved root as plain text, while `got`
    // has its links followed to the end. A link at either of those two places therefore makes the
    // paths differ.
    const fs::path want = fs::path(session_dir(root.string(), id)) / "capture.png";
    const fs::path got = fs::weakly_canonical(fs::path(image_path), ec);
    if (ec) return false;
    return got == want.lexically_normal();
}

// The id is checked first because it is about to go into a path. A session known in memory answers
// at once; otherwise its session.json is read. An unreadable record counts as an unknown session,
// while one that is read but malformed returns the JSON error.
Res<std::string> session_image_path(const std::string& id) {
    if (!plain_folder_name(id)) return AppError::unknown_session(id);
    if (auto hit = find_session(id)) return hit->image_path;
    const std::string json_path = session_dir(app_state().data_root, id) + "/session.json";
    auto text = read_small_file(json_path);
    if (!std::holds_alternative<std::string>(text)) return AppError::unknown_session(id);
    auto image_path = image_path_of_record(std::get<std::string>(text));
    if (!image_path) return image_path.error();
    if (!is_session_picture(image_path.value(), id)) return AppError::unknown_session(id);
    return image_path;
}

// The whole file, or the errno of the failure. Only regular files: a FIFO would hang the export.
std::variant<std::vector<std::uint8_t>, int> read_bytes(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, so the fstat
    // below gets to see what it is. O_NOCTTY keeps a terminal device from becoming the controlling
    // terminal.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return errno;
    struct stat st{};
    // The code is kept in a variable because close may overwrite errno.
    int failure = 0;
    if (::fstat(fd, &st) != 0) failure = errno;
    else if (!S_ISREG(st.st_mode)) failure = EINVAL;
    if (failure != 0) {
        ::close(fd);
        return failure;
    }
    std::vector<std::uint8_t> out;
    try {
        // The size is just a hint that saves reallocations: the loop reads until read returns 0,
        // so a file that grows meanwhile is still taken to its end. The reservation sits inside
        // the try so that running out of memory also closes the descriptor.
        out.reserve(static_cast<std::size_t>(st.st_size));
        std::uint8_t buf[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0) {
                // A read interrupted by a signal has not failed and is simply tried again.
                if (errno == EINTR) continue;
                const int err = errno;
                ::close(fd);
                return err;
            }
            if (n == 0) break;
            out.insert(out.end(), buf, buf + n);
        }
    } catch (const std::bad_alloc&) {
        ::close(fd);
        return ENOMEM;
    }
    ::close(fd);
    return out;
}

// A file that cannot be read is reported as an image error with the system's text, the same kind
// of error as other picture failures. copy_export_to_clipboard reports the same failure as an I/O
// error instead.
Res<RgbaImage> load_picture(const std::string& path) {
    auto bytes = read_bytes(path);
    if (auto* err = std::get_if<int>(&bytes)) return AppError::image(std::strerror(*err));
    return decode_image(std::get<std::vector<std::uint8_t>>(bytes), kPictureLimit);
}

// ------------------------------------------------------------------ rendering

// The picture read, cropped, resized, annotated and framed: all of the export that happens
// before a file is chosen.
Res<RgbaImage> render_picture(const ExportRequest& req, const std::string& image_path, std::uint32_t w,
                              std::uint32_t h) {
    // Declared outside the block so that the source picture is freed before the frame allocates
    // its own, larger canvas.
    RgbaImage sized;
    {
        auto loaded = load_picture(image_path);
        if (!loaded) return loaded.error();
        RgbaImage picture = std::move(loaded).value();
        bool cropped = false;
        if (req.crop) {
            const PixelRect r = crop_pixel_rect(*req.crop, picture.width, picture.height);
            // A crop that comes to the whole picture, such as 0,0 1920x1080 of a 1920x1080
            // capture, is treated as no crop: nothing is copied, and the annotations are drawn
            // without being converted.
            if (!(r.x == 0 && r.y == 0 && r.width == picture.width && r.height == picture.height)) {
                picture = copy_rect(picture, r);
                cropped = true;
            }
        }
        // At its own size the resize is a copy: the picture itself serves, without 33 MB more.
        if (picture.width == w && picture.height == h) sized = std::move(picture);
        else sized = resize_for_export(picture, w, h);
        // Drawn after the resize, so the annotations are laid out on the pixels of the output
        // instead of being scaled along with the picture. Once pixels have really been cut away,
        // the list is first converted to fractions of the crop.
        if (!req.annotations.empty()) {
            if (cropped) render_annotations(sized, in_crop_fractions(req.annotations, *req.crop));
            else render_annotations(sized, req.annotations);
        }
    }
    // Without a margin there is no frame, so background and shadow have no effect.
    if (req.margin == 0) return sized;
    return frame_picture(sized, req.margin, req.background, req.shadow);
}

// Decides whether the caller named a file: null, empty and all-blank text count as no name.
// render_export and export_target_path both ask here, so they agree on whether the path was
// generated.
std::optional<std::string> chosen_file(const ExportRequest& req) {
    if (!req.file) return std::nullopt;
    const std::string_view trimmed = trim_white_space(*req.file);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Folds A to Z and nothing else, so the result does not depend on the locale and bytes outside
// ASCII must match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The path with the wanted extension. The last component is taken as a path library takes it:
// trailing separators and "." components do not count, and a root, a lone "." or a ".." is no
// file name at all.
std::string with_extension(const std::string& path, const std::string& extension) {
    std::string s = path;
    // Each turn strips trailing slashes and then one "." component: "/x/shot/./" becomes
    // "/x/shot/.", then "/x/shot/", then "/x/shot". The size test keeps a lone "/" from being
    // emptied.
    for (;;) {
        while (s.size() > 1 && s.back() == '/') s.pop_back();
        if (s.size() >= 2 && s.compare(s.size() - 2, 2, "/.") == 0) {
            s.pop_back();
            continue;
        }
        break;
    }
    const std::size_t slash = s.rfind('/');
    const std::string name = slash == std::string::npos ? s : s.substr(slash + 1);
    // There is no name to extend here, so a default one is put inside that folder: "/x/.." asked
    // for as png gives "/x/../pavolkin.png", and "/" gives "/pavolkin.png".
    if (name.empty() || name == "." || name == "..") {
        const bool ends_with_separator = !path.empty() && path.back() == '/';
        return path + (ends_with_separator ? "" : "/") + "pavolkin." + extension;
    }
    // A dot at position 0 marks a hidden file, not an extension: ".png" becomes ".png.png". Case
    // is ignored, so "shot.PNG" already counts as png and is kept.
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0 && ascii_iequal(std::string_view(name).substr(dot + 1), extension))
        return path;
    // "shot.png" asked for as JPEG becomes "shot.png.jpg", and an existing "shot.png.jpg" is
    // replaced although the save dialog only ever asked about "shot.png": the name is kept as
    // the editor has always made it rather than reserved afresh.
    return s + "." + extension;
}

// Returns 0 when the file cannot be examined, so the export still succeeds and reports 0 bytes.
std::uint64_t file_size(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

// unique_save_path's empty reservation goes when nothing could be written over it.
void drop_reservation(const std::string& path) {
    struct stat st{};
    // lstat looks at the entry itself, so a link is left alone. A file that already has bytes in
    // it is kept as well; nothing but an empty regular file is removed.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) ::unlink(path.c_str());
}

// Guards g_observer, which may be replaced while an export on another thread is sending progress.
std::mutex g_observer_mu;
std::function<void(const std::string&)> g_observer;

}  // namespace

// ------------------------------------------------------------------ public

std::variant<Recorte, std::string> read_recorte(const Json& value) {
    // Takes two forms: an array read by position, or an object read by key. An array that is too
    // short is refused at once, but one that is too long is refused after its first four values
    // are read, so a bad value among those is reported first.
    Recorte c;
    if (value.is_array()) {
        if (value.size() < std::size(kCropFields))
            return "invalid length " + std::to_string(value.size()) + ", expected " + kCropRecord + " with 4 elements";
        for (std::size_t i = 0; i < std::size(kCropFields); ++i)
            if (auto e = read_f32(value[i], crop_field(c, i))) return *e;
        if (value.size() > std::size(kCropFields))
            return "invalid length " + std::to_string(value.size()) + ", expected fewer elements in array";
        return c;
    }
    if (!value.is_object()) return invalid_type(value, kCropRecord);
    // Unknown keys are ignored. Missing ones are looked for after the loop, in the order of
    // kCropFields, so with both y1 and x2 absent the message names y1.
    bool seen[std::size(kCropFields)] = {};
    for (auto it = value.begin(); it != value.end(); ++it) {
        for (std::size_t i = 0; i < std::size(kCropFields); ++i) {
            if (it.key() != kCropFields[i]) continue;
            if (auto e = read_f32(it.value(), crop_field(c, i))) return *e;
            seen[i] = true;
        }
    }
    for (std::size_t i = 0; i < std::size(kCropFields); ++i)
        if (!seen[i]) return "missing field `" + std::string(kCropFields[i]) + "`";
    return c;
}

std::variant<ExportRequest, std::string> read_export_request(const Json& value) {
    // Follows the same two forms as read_recorte. The array form has no optional fields: all 13
    // positions must be present, with null allowed for crop, file and destination.
    ExportRequest r;
    if (value.is_array()) {
        if (value.size() < kRequestFieldCount)
            return "invalid length " + std::to_string(value.size()) + ", expected " + kRequestRecord + " with " +
                   std::to_string(kRequestFieldCount) + " elements";
        for (std::size_t i = 0; i < kRequestFieldCount; ++i)
            if (auto e = read_request_field(i, value[i], r)) return *e;
        if (value.size() > kRequestFieldCount)
            return "invalid length " + std::to_string(value.size()) + ", expected fewer elements in array";
        return r;
    }
    if (!value.is_object()) return invalid_type(value, kRequestRecord);
    bool seen[kRequestFieldCount] = {};
    for (auto it = value.begin(); it != value.end(); ++it) {
        for (std::size_t i = 0; i < kRequestFieldCount; ++i) {
            if (it.key() != kRequestFields[i]) continue;
            if (auto e = read_request_field(i, it.value(), r)) return *e;
            seen[i] = true;
        }
    }
    for (std::size_t i = 0; i < kRequestFieldCount; ++i)
        if (kRequestFieldRequired[i] && !seen[i]) return "missing field `" + std::string(kRequestFields[i]) + "`";
    return r;
}

std::string export_result_json(const ExportResult& r) {
    // Path and copy error are the values that can hold characters needing escapes, so they go
    // through json_quote; numbers and booleans are written as they are.
    return "{\"path\":" + json_quote(r.path) + ",\"bytes\":" + std::to_string(r.bytes) +
           ",\"copied\":" + (r.copied ? "true" : "false") +
           ",\"copyError\":" + (r.copy_error ? json_quote(*r.copy_error) : std::string("null")) +
           ",\"elapsedMs\":" + std::to_string(r.elapsed_ms) + "}";
}

Res<std::string> export_target_path(const ExportRequest& request, const std::string& extension,
                                    const LocalClock& clock) {
    // A file named by the caller has its folder made but nothing reserved, so an existing file of
    // that name will be written over. Generated names take the other way, where unique_save_path
    // picks a free one.
    if (auto file = chosen_file(request)) {
        const std::string path = with_extension(*file, extension);
        const fs::path parent = fs::path(path).parent_path();
        // A bare name such as "shot.png" has no parent, so there is no folder to make.
        if (!parent.empty()) {
            std::error_code ec;
            fs::create_directories(parent, ec);
            if (ec) return io_error_from_errno(ec.value());
        }
        return path;
    }
    // A destination of nothing but white space counts as unset and falls back to the save folder
    // in the settings.
    std::string folder;
    if (request.destination && !trim_white_space(*request.destination).empty())
        folder = *request.destination;
    else
        folder = app_state().settings_copy().save_directory;
    return unique_save_path(folder, extension, clock);
}

void observe_export_progress(std::function<void(const std::string& payload)> observer) {
    std::lock_guard<std::mutex> g(g_observer_mu);
    g_observer = std::move(observer);
}

void emit_export_progress(const std::string& stage, std::uint64_t done, std::uint64_t total) {
    const std::string payload = "{\"stage\":" + json_quote(stage) + ",\"done\":" + std::to_string(done) +
                                ",\"total\":" + std::to_string(total) + "}";
    // Copied under the lock and called after it is released, so an observer may call
    // observe_export_progress itself without deadlock. The price is that an observer just replaced
    // may still receive one last payload.
    std::function<void(const std::string&)> observer;
    {
        std::lock_guard<std::mutex> g(g_observer_mu);
        observer = g_observer;
    }
    if (observer) observer(payload);
    (void)shell::emit("pavolkin://export-progress", payload);
}

VoidRes copy_export_to_clipboard(const std::string& path) {
    auto bytes = read_bytes(path);
    if (auto* err = std::get_if<int>(&bytes)) return io_error_from_errno(*err);
    const auto& file = std::get<std::vector<std::uint8_t>>(bytes);
    // The written file is decoded again under the same size limit as the source picture, so the
    // clipboard shows what was really saved, JPEG losses included.
    auto picture = decode_image(file, kPictureLimit);
    if (!picture) return picture.error();
    // The editor announces the file and its path as copied: the file goes beside the picture.
    if (is_png(file)) return copy_image_and_file_to_clipboard(picture.value(), file, path);
    // Reached when the file's own bytes are not PNG; the test looks at the content and not at the
    // extension.
    auto png = encode_png(picture.value(), true);
    if (!png) return png.error();
    return copy_image_and_file_to_clipboard(picture.value(), png.value(), path);
}

Res<ExportResult> render_export(const ExportRequest& req, const LocalClock& clock) {
    // A steady clock cannot be set back, so the elapsed time is not negative. It covers the whole
    // export, the clipboard copy included.
    const auto start = std::chrono::steady_clock::now();

    auto image_path = session_image_path(req.session_id);
    if (!image_path) return image_path.error();

    // Sizes in 64 bits: a width near 2^32 plus the frame would wrap in 32. A canvas past these
    // bounds (1 GiB of pixels, or a side whose column tables alone would be that big) is refused
    // before anything is read or announced.
    const std::uint64_t w = std::max<std::uint64_t>(req.width, 1);
    // A requested side of 0 is raised to 1, so there is at least one pixel to render.
    const std::uint64_t h = std::max<std::uint64_t>(req.height, 1);
    const std::uint64_t m = std::min<std::uint64_t>(req.margin, 400);
    // With a frame, an odd side is counted one pixel larger and the margin is added on both sides:
    // a width of 1001 with margin 40 gives 1001 + 1 + 80 = 1082, a height of 700 gives 780. The
    // margin counts as at most 400 in this estimate.
    const std::uint64_t out_w = req.margin == 0 ? w : w + w % 2 + 2 * m;
    const std::uint64_t out_h = req.margin == 0 ? h : h + h % 2 + 2 * m;
    // The sides are tested first, and || stops there, so the product is formed from sides already
    // within max_side. Two sides near 2^32 could wrap even 64 bits.
    if (out_w > kPictureLimit.max_side || out_h > kPictureLimit.max_side || out_w * out_h > kPictureLimit.max_pixels)
        return AppError::image("imagen demasiado grande");

    // Sent once the session and the size are accepted. An export that fails after this sends no
    // "done"; the caller learns of it from the returned error.
    emit_export_progress("reading", 0, 1);

    // Wrapped in an optional so that the result can be built inside the try and still be used
    // after it.
    std::optional<Res<RgbaImage>> rendered;
    try {
        rendered.emplace(
            render_picture(req, image_path.value(), static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)));
    } catch (const std::bad_alloc&) {
        return AppError::image("memoria insuficiente");
    }
    if (!*rendered) return rendered->error();
    // Refers into `rendered` to avoid copying the pixels, so `rendered` has to live until the file
    // is written.
    const RgbaImage& result = rendered->value();

    // The match is exact: "PNG" and "jpeg" are unknown formats.
    std::string extension;
    if (req.format == "png") extension = "png";
    else if (req.format == "jpg") extension = "jpg";
    else return AppError::msg("formato de imagen desconocido: " + req.format);
    // libjpeg-turbo's own limit; checked here so that no folder or reserved name is made for a
    // picture the writer would refuse.
    if (extension == "jpg" && (result.width > kJpegMaxSide || result.height > kJpegMaxSide))
        return AppError::image("cannot encode a JPEG of " + std::to_string(result.width) + "x" +
                               std::to_string(result.height) + ": a side exceeds " + std::to_string(kJpegMaxSide));

    // Remembers whether the path comes from unique_save_path. When the write fails, only such a
    // path is cleaned up; a file the caller named is left alone.
    const bool generated = !chosen_file(req).has_value();
    auto path = export_target_path(req, extension, clock);
    if (!path) return path.error();

    VoidRes written = Ok{};
    if (extension == "png") {
        written = write_png_file(path.value(), result, result.width, result.height);
    } else {
        // Out-of-range values are pulled to the nearest end: 0 becomes 1 and 255 becomes 100. PNG
        // output takes no quality.
        const int quality = std::clamp<int>(req.quality, 1, 100);
        written = write_jpeg_file(result, path.value(), result.width, result.height, quality);
    }
    if (!written) {
        if (generated) drop_reservation(path.value());
        return written.error();
    }

    // Means the file is on disk; the clipboard copy comes after it.
    emit_export_progress("done", 1, 1);

    ExportResult out;
    out.path = path.value();
    out.bytes = file_size(out.path);
    // The file is already written, so a failed copy does not fail the export: the result comes
    // back as a success with copied false and the reason in copy_error.
    if (req.copy_to_clipboard) {
        if (auto copied = copy_export_to_clipboard(out.path); copied) out.copied = true;
        else out.copy_error = copied.error().display();
    }
    out.elapsed_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    return out;
}

void register_export_commands() {
    // Runs the request through read_export_request and hands it on in a std::any. The type stored
    // here must be the one the handler names in c.custom<ExportRequest>, since an any gives its
    // value back only under its exact type.
    CustomReader reader = [](const Json& v) -> std::variant<std::any, std::string> {
        auto r = read_export_request(v);
        if (auto* e = std::get_if<std::string>(&r)) return *e;
        return std::any(std::move(std::get<ExportRequest>(r)));
    };
    register_commands({
        {"export_media", Launch::Async, false, false, {{"request", ArgType::Custom, false, reader}},
         [](const Call& c) {
             auto r = render_export(c.custom<ExportRequest>("request"));
             if (!r) return c.reject(r.error());
             c.resolve_json(export_result_json(r.value()));
         }},
    });
}

}  // namespace glimmora
