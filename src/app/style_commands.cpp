/*
 * Checks and saves the choice of AI style and output ratio, and answers the page commands for them
 * and for the style catalog. A choice is validated, written through update_settings and then
 * announced to the windows as a JSON string. Because the event follows the save, no window hears
 * of a choice that was not stored.
 */
#include "app/style_commands.h"

#include <algorithm>
#include <shared_mutex>

#include "app/commands.h"
#include "app/state.h"
#include "util/json.h"

namespace glimmora {

namespace {

constexpr char kUnknownStyle[] = "请先更新风格";
constexpr char kUnknownRatio[] = "不支持的输出比例";

}  // namespace

Res<std::string> select_style(const std::string& id) {
    auto& st = app_state();
    const Catalog catalog = load_style_catalog(st.app_data_dir);
    // An id missing from the catalog is refused before anything is saved, so a page with an
    // outdated list cannot store it.
    if (std::none_of(catalog.styles.begin(), catalog.styles.end(), [&](const Style& s) { return s.id == id; }))
        return AppError::msg(kUnknownStyle);
    if (auto r = update_settings(st, [&](Settings& s) { s.ai_style = id; }); !r) return r.error();
    emit_style_event(kStyleSelectedEvent, json_quote(id));
    return id;
}

Res<std::string> set_ai_output_ratio(const std::string& ratio) {
    if (!is_output_ratio(ratio)) return AppError::msg(kUnknownRatio);
    if (auto r = update_settings(app_state(), [&](Settings& s) { s.ai_output_ratio = ratio; }); !r) return r.error();
    emit_style_event(kOutputRatioEvent, json_quote(ratio));
    return ratio;
}

Style current_style_now() {
    const auto& st = app_state();
    std::string chosen;
    {
        // The lock covers just the copy of the string, so a save need not wait while current_style
        // looks the style up.
        std::shared_lock g(st.settings_mu);
        chosen = st.settings.ai_style;
    }
    return current_style(chosen, st.app_data_dir);
}

void register_style_commands() {
    // Every one of them reads or writes a file, which the main thread never waits on.
    auto quoted = [](const Res<std::string>& r) -> Res<std::string> {
        // Errors pass through as they are; a plain id such as ink is answered as the quoted JSON
        // string "ink".
        if (!r) return r.error();
        return json_quote(r.value());
    };
    register_commands({
        {"style_catalog", Launch::Async, false, false, {},
         [](const Call& c) { c.resolve_json(style_catalog_json(load_style_catalog(app_state().app_data_dir))); }},
        {"select_style", Launch::Async, false, false, {{"id", ArgType::Text}},
         [quoted](const Call& c) { c.answer(quoted(select_style(c.text("id")))); }},
        {"set_ai_output_ratio", Launch::Async, false, false, {{"ratio", ArgType::Text}},
         [quoted](const Call& c) { c.answer(quoted(set_ai_output_ratio(c.text("ratio")))); }},
        {"sync_styles", Launch::AsyncPool, false, false, {},
         [](const Call& c) {
             // Copied so that the task on the pool owns its folder name and needs nothing from
             // this handler's stack.
             const std::string data_dir = app_state().app_data_dir;
             answer_from_blocking_pool(
                 c,
                 [data_dir]() -> Res<std::string> {
                     auto r = sync_style_catalog(data_dir);
                     if (!r) return r.error();
                     return style_catalog_json(r.value());
                 },
                 kStylesCannotSync);
         }},
    });
}

}  // namespace glimmora
