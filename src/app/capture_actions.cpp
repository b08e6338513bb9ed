#include "app/capture_actions.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "app/commands.h"
#include "app/ocr_commands.h"
#include "app/overlays.h"
#include "app/session_commands.h"
#include "app/state.h"
#include "app/windows.h"
#include "capture/bmp.h"
#include "capture/crop.h"
#include "capture/ocr.h"
#include "capture/ocr_results.h"
#include "capture/pin_path.h"
#include "capture/save_path.h"
#include "capture/sessions.h"
#include "capture/shutter.h"
#include "encode/anotacion.h"
#include "encode/png.h"
#include "encode/png_decode.h"
#include "platform/clipboard.h"
#include "util/files.h"
#include "util/local_time.h"

namespace glimmora {

namespace fs = std::filesystem;

std::string capture_result_json(const CaptureResult& r) {
    OrderedJson j = OrderedJson::object();
    j["path"] = r.path ? OrderedJson(*r.path) : OrderedJson(nullptr);
    j["copied"] = r.copied;
    j["width"] = r.width;
    j["height"] = r.height;
    return j.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

VoidRes copy_image_to_clipboard(const RgbaImage& image, const std::vector<std::uint8_t>& png) {
    return platform::set_clipboard_image(png, bmp_file_from_dib(dib_24(image)));
}

VoidRes copy_image_and_file_to_clipboard(const RgbaImage& image, const std::vector<std::uint8_t>& png,
                                         const std::string& path) {
    return platform::set_clipboard_image_with_file(png, bmp_file_from_dib(dib_24(image)), path);
}

std::optional<std::string> pick_save_path(const std::string& folder, const std::string& extension,
                                          const shell::DialogPlace& place) {
    auto proposed = unique_save_path(folder, extension);
    if (!proposed) return std::nullopt;
    // The name was reserved with an empty file; the dialog would take that for an existing
    // file and ask to replace it, so give it back before asking. The dialog confirms any
    // overwrite itself and the write goes through a temporary file.
    const fs::path reserved(proposed.value());
    std::error_code ec;
    if (fs::is_regular_file(reserved, ec) && fs::file_size(reserved, ec) == 0) fs::remove(reserved, ec);
    const std::string name = reserved.filename().string();
    if (name.empty()) return std::nullopt;
    std::string upper = extension;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return shell::save_file_dialog(folder, name, {{upper, {extension}}}, "Guardar como…", place);
}

namespace {

std::atomic<std::uint32_t> g_pin_counter{0};

std::string pins_folder() { return app_state().data_root + "/pins"; }

// Writes over a reserved (empty) name; when the write fails the empty reservation goes too.
VoidRes write_reserved_png(const std::string& path, const RgbaImage& image) {
    auto r = write_png_file(path, image, image.width, image.height);
    if (!r) {
        std::error_code ec;
        if (fs::is_regular_file(path, ec) && fs::file_size(path, ec) == 0) fs::remove(path, ec);
    }
    return r;
}

// After a kept file, the optional clipboard copy: its failure only makes `copied` false.
Res<bool> copy_after_save(const RgbaImage& image, bool copy_after) {
    if (!copy_after) return false;
    auto png = encode_png(image, true);
    if (!png) return png.error();
    return static_cast<bool>(copy_image_to_clipboard(image, png.value()));
}

// Copies a file over a reserved (empty) name. The copy replaces the name rather than writing
// into whatever it holds by then, so a link put there meanwhile is never written through.
// Every failure is the copy's I/O error; the reservation goes too when it can, and a
// reservation that cannot be removed must not turn the answer into another text.
VoidRes copy_over_reservation(const std::string& from, const std::string& to) {
    auto r = copy_file_atomic(from, to, 0644);
    if (r) return r;
    std::error_code ignored;
    fs::remove(to, ignored);
    return r;
}

}  // namespace

VoidRes open_pin_window(const Rect& region, const std::string& file) {
    const std::uint32_t n = g_pin_counter.fetch_add(1);
    auto b = floating_window_builder("pin-" + std::to_string(n), pin_page_url(file));
    b.width = region.width;
    b.height = region.height;
    auto w = shell::build_window(b);
    if (!w) return AppError::shell(w.error().message);
    round_window_corners(w.value());
    std::int64_t x = region.x, y = region.y;
    if (auto m = monitor_at_point(region.x, region.y)) {
        x = std::max<std::int64_t>(m->x, std::min<std::int64_t>(x, static_cast<std::int64_t>(m->x) + m->width - region.width));
        y = std::max<std::int64_t>(m->y, std::min<std::int64_t>(y, static_cast<std::int64_t>(m->y) + m->height - region.height));
    }
    (void)w.value().set_size({region.width, region.height});
    (void)w.value().set_position({static_cast<int>(x), static_cast<int>(y)});
    if (auto r = w.value().show(); !r) return AppError::shell(r.error().message);
    // The pin is what the user just made: its keys (copy, save, Esc) work without a click first.
    focus_window(w.value());
    return Ok{};
}

namespace {

std::atomic<int> g_actions_in_flight{0};

}  // namespace

bool capture_action_in_flight() { return g_actions_in_flight.load() > 0; }

Res<CaptureResult> run_capture_action(RgbaImage image, const Rect& region, const std::string& action) {
    g_actions_in_flight.fetch_add(1);
    struct Done {
        ~Done() { g_actions_in_flight.fetch_sub(1); }
    } done;
    const Settings s = app_state().settings_copy();
    if (s.play_sound) play_shutter_sound();
    CaptureResult result;
    result.width = image.width;
    result.height = image.height;

    if (action == "copy") {
        auto png = encode_png(image, true);
        if (!png) return png.error();
        if (auto r = copy_image_to_clipboard(image, png.value()); !r) return r.error();
        result.copied = true;
        park_overlays();
    } else if (action == "save") {
        auto path = unique_save_path(s.save_directory, "png");
        if (!path) return path.error();
        if (auto r = write_reserved_png(path.value(), image); !r) return r.error();
        auto copied = copy_after_save(image, s.copy_after_capture);
        if (!copied) return copied.error();
        result.path = path.value();
        result.copied = copied.value();
        park_overlays();
    } else if (action == "save_as") {
        // The overlays make way for the dialog with their pages untouched: until the file is
        // written the capture, its selection and drawings are still there to come back to, and
        // a failed write is shown over them.
        step_aside_overlays();
        // The overlays are off screen and can parent nothing: the dialog goes to the selection's monitor.
        auto chosen = pick_save_path(s.save_directory, "png",
                                     dialog_on_monitor_of(region.x, region.y, region.width, region.height));
        if (!chosen) {
            restore_overlays();
            return result;
        }
        if (auto r = write_png_file(*chosen, image, image.width, image.height); !r) {
            restore_overlays();
            return r.error();
        }
        // The file is kept: what is left to go wrong is only the clipboard.
        park_overlays();
        auto copied = copy_after_save(image, s.copy_after_capture);
        if (!copied) return copied.error();
        result.path = *chosen;
        result.copied = copied.value();
    } else if (action == "pin") {
        const std::string folder = pins_folder();
        if (auto r = ensure_private_dir(app_state().data_root); !r) return r.error();
        if (auto r = claim_private_dir(folder); !r) return r.error();
        const std::string file = folder + "/" + pin_file_name(local_now());
        if (auto r = write_png_file(file, image, image.width, image.height); !r) return r.error();
        // Out of the pin's way, but kept until the pin is on screen.
        step_aside_overlays();
        if (auto r = open_pin_window(region, file); !r) {
            std::error_code ignored;
            fs::remove(file, ignored);
            restore_overlays();
            return r.error();
        }
        park_overlays();
        result.path = file;
    } else if (action == "edit") {
        auto session = save_capture_session(app_state().data_root, image, region);
        if (!session) return session.error();
        step_aside_overlays();
        if (auto r = open_editor_window(session.value().id); !r) {
            restore_overlays();
            return r.error();
        }
        park_overlays();
    } else if (action == "text") {
        auto png = encode_png(image, true);
        if (!png) return png.error();
        auto text = recognize_text(png.value());
        if (!text) return text.error();
        // Nothing read: the overlays stay, so the user can choose another part.
        if (text.value().empty()) return AppError::msg(kNoTextFound);
        if (auto r = open_ocr_result_window(text.value()); !r) return r.error();
        park_overlays();
    } else {
        return AppError::msg("acción desconocida: " + action);
    }
    return result;
}

namespace {

void capture_still(const Call& c) {
    auto& st = app_state();
    const Rect region = c.rect("region");
    Res<RgbaImage> cut = AppError::msg("");
    {
        std::shared_lock g(st.frozen_mu);
        cut = crop_frozen_region(st.frozen, region);
    }
    if (!cut) return c.reject(cut.error());
    {
        std::unique_lock g(st.last_region_mu);
        st.last_region = region;
    }
    RgbaImage image = std::move(cut).value();
    const auto& action = c.text("action");
    const auto& annotations = c.annotations("annotations");
    // Text is read from the clean picture; every other action keeps the drawing.
    if (action != "text" && !annotations.empty()) render_annotations(image, annotations);
    auto r = run_capture_action(std::move(image), region, action);
    if (!r) return c.reject(r.error());
    c.resolve_json(capture_result_json(r.value()));
}

void capture_all_screens(const Call& c) {
    auto& st = app_state();
    Res<std::pair<RgbaImage, Rect>> all = AppError::msg("");
    {
        std::shared_lock g(st.frozen_mu);
        all = compose_all_screens(st.frozen);
    }
    if (!all) return c.reject(all.error());
    auto [image, region] = std::move(all).value();
    auto r = run_capture_action(std::move(image), region, c.text("action"));
    if (!r) return c.reject(r.error());
    c.resolve_json(capture_result_json(r.value()));
}

bool is_colour(const std::string& t) {
    if (t.size() != 7 || t[0] != '#') return false;
    for (std::size_t i = 1; i < 7; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(t[i]))) return false;
    return true;
}

}  // namespace

void register_capture_commands() {
    register_commands({
        {"capture_still", Launch::Async, false, false,
         {{"region", ArgType::Rect}, {"action", ArgType::Text}, {"annotations", ArgType::Annotations}}, capture_still},
        {"capture_all_screens", Launch::Async, false, false, {{"action", ArgType::Text}}, capture_all_screens},
        {"cancel_capture", Launch::Async, false, false, {{"generation", ArgType::U64, true}},
         [](const Call& c) {
             // A page that gives up on its own capture names it: a later capture stays.
             if (!c.has("generation") || c.u64("generation") == current_overlay_generation()) park_overlays();
             c.resolve_null();
         }},
        {"copy_color", Launch::Async, false, false, {{"color", ArgType::Text}},
         [](const Call& c) {
             const auto& color = c.text("color");
             if (!is_colour(color)) return c.reject(AppError::msg("eso no es un color"));
             if (auto r = platform::set_clipboard_text(color); !r) return c.reject(r.error());
             c.resolve_null();
         }},
        {"save_pinned", Launch::Async, false, false, {{"path", ArgType::Text}},
         [](const Call& c) {
             auto path = require_pinned_path(pins_folder(), c.text("path"));
             if (!path) return c.reject(path.error());
             auto target = unique_save_path(app_state().settings_copy().save_directory, "png");
             if (!target) return c.reject(target.error());
             if (auto r = copy_over_reservation(path.value(), target.value()); !r) return c.reject(r.error());
             c.resolve_json(json_quote(target.value()));
         }},
        {"pinned_text", Launch::Async, false, false, {{"path", ArgType::Text}},
         [](const Call& c) {
             auto path = require_pinned_path(pins_folder(), c.text("path"));
             if (!path) return c.reject(path.error());
             auto bytes = read_file(path.value());
             if (auto* err = std::get_if<int>(&bytes)) return c.reject(io_error_from_errno(*err));
             const auto& data = std::get<std::string>(bytes);
             auto text = recognize_text(std::vector<std::uint8_t>(data.begin(), data.end()));
             if (!text) return c.reject(text.error());
             if (text.value().empty()) return c.reject(AppError::msg(kNoTextFound));
             if (auto r = open_ocr_result_window(text.value(), c.caller_label()); !r) return c.reject(r.error());
             c.resolve_null();
         }},
        {"copy_pinned", Launch::Async, false, false, {{"path", ArgType::Text}},
         [](const Call& c) {
             auto path = require_pinned_path(pins_folder(), c.text("path"));
             if (!path) return c.reject(path.error());
             auto bytes = read_file(path.value());
             if (auto* err = std::get_if<int>(&bytes)) return c.reject(io_error_from_errno(*err));
             const auto& data = std::get<std::string>(bytes);
             std::vector<std::uint8_t> png(data.begin(), data.end());
             auto image = decode_png(png, kPictureLimit);
             if (!image) return c.reject(image.error());
             if (auto r = copy_image_to_clipboard(image.value(), png); !r) return c.reject(r.error());
             c.resolve_null();
         }},
    });
}

}  // namespace glimmora
