#include "app/ocr_results.h"

#include <map>
#include <mutex>

#include "app/commands.h"
#include "app/windows.h"
#include "platform/clipboard.h"
#include "util/json.h"
#include "util/uuid.h"

namespace glimmora {

namespace {

// Not part of the app state: it also proves that a caller is a live result window.
struct Store {
    std::mutex mu;
    std::map<std::string, std::string> texts;
};

Store& store() {
    static auto* s = new Store;
    return *s;
}

std::optional<std::string> stored_text(const std::string& label) {
    auto& s = store();
    std::lock_guard g(s.mu);
    auto it = s.texts.find(label);
    if (it == s.texts.end()) return std::nullopt;
    return it->second;
}

void ocr_result_text(const Call& c) {
    auto text = stored_text(c.caller_label());
    if (!text) return c.reject(AppError::msg(kOcrResultGone));
    c.resolve_json(json_quote(*text));
}

void ocr_result_copy(const Call& c) {
    if (!stored_text(c.caller_label())) return c.reject(AppError::msg(kOcrResultGone));
    // What the page shows now, edits and all; the stored text stays as first read.
    if (auto r = platform::set_clipboard_text(c.text("text")); !r) return c.reject(r.error());
    c.resolve_null();
}

}  // namespace

std::optional<std::string> take_ocr_text(const std::string& label) {
    auto& s = store();
    std::lock_guard g(s.mu);
    auto it = s.texts.find(label);
    if (it == s.texts.end()) return std::nullopt;
    std::string text = std::move(it->second);
    s.texts.erase(it);
    return text;
}

VoidRes open_ocr_result_window(const std::string& text) {
    auto uuid = uuid_v4_hyphenated();
    if (!uuid) return uuid.error();
    const std::string label = "ocr-result-" + uuid.value();
    {
        auto& s = store();
        std::lock_guard g(s.mu);
        s.texts.insert_or_assign(label, text);
    }
    auto b = new_webview_window_builder(label, "ocr-result.html");
    b.title = "Glimmora";
    b.width = 620;
    b.height = 520;
    b.min_width = 420;
    b.min_height = 300;
    b.resizable = true;
    b.visible = true;
    b.decorations = false;
    b.center = true;
    b.skip_taskbar = false;
    auto w = shell::build_window(b);
    if (!w) {
        take_ocr_text(label);
        return AppError::shell(w.error().message);
    }
    round_window_corners(w.value());
    return Ok{};
}

void on_ocr_window_event(const shell::WindowEvent& ev) {
    if (ev.kind == shell::WindowEvent::Kind::Destroyed && ev.label.rfind("ocr-result-", 0) == 0)
        take_ocr_text(ev.label);
}

void register_ocr_result_commands() {
    register_commands({
        {"ocr_result_text", Launch::Sync, true, false, {}, ocr_result_text},
        {"ocr_result_copy", Launch::Sync, true, false, {{"text", ArgType::Text}}, ocr_result_copy},
    });
}

}  // namespace glimmora
