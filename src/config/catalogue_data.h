// The catalogue as compiled data: per command set its operations in name order and the
// operations whose allow- permission its default set holds, in the set's stored order. The
// permissions themselves follow from the naming rule (allow-/deny- and the operation with '-'
// for '_'), plus a few extra names that stand for an existing operation. Both the run-time
// catalogue and the compile-time grant resolution read these tables, so they cannot disagree.
#pragma once

#include <cstddef>
#include <span>
#include <stdexcept>
#include <string_view>

namespace glimmora::catalogue_data {

// An extra pair of permissions, allow-<name> and deny-<name>, on an operation of another name.
struct Alias {
    std::string_view name;
    std::string_view operation;
};

struct CommandSet {
    std::string_view name;
    std::span<const std::string_view> operations;
    std::span<const std::string_view> defaults;
    std::span<const Alias> aliases = {};
};

// The command set that carries only the core default set, and the sets whose default sets
// it joins, in its member order.
inline constexpr std::string_view kCoreSet = "core";
inline constexpr std::string_view kCoreDefaultMembers[] = {
    "core:path", "core:event", "core:window", "core:webview", "core:app",
    "core:image", "core:resources", "core:menu", "core:tray",
};

inline constexpr std::string_view kAppOperations[] = {
    "app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers",
    "identifier", "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme",
    "set_dock_visibility", "shell_version", "supports_multiple_windows", "version",
};
inline constexpr std::string_view kAppDefaults[] = {
    "version", "name", "shell_version", "identifier", "bundle_type", "register_listener",
    "remove_listener", "supports_multiple_windows",
};
inline constexpr std::string_view kEventOperations[] = {
    "emit", "emit_to", "listen", "unlisten",
};
inline constexpr std::string_view kEventDefaults[] = {
    "listen", "unlisten", "emit", "emit_to",
};
inline constexpr std::string_view kImageOperations[] = {
    "from_bytes", "from_path", "new", "rgba", "size",
};
inline constexpr std::string_view kImageDefaults[] = {
    "new", "from_bytes", "from_path", "rgba", "size",
};
inline constexpr std::string_view kMenuOperations[] = {
    "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
    "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
    "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked",
    "set_enabled", "set_icon", "set_text", "text",
};
inline constexpr std::string_view kMenuDefaults[] = {
    "new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
    "create_default", "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled",
    "set_enabled", "set_accelerator", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp",
    "is_checked", "set_checked", "set_icon",
};
inline constexpr std::string_view kPathOperations[] = {
    "basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
    "resolve_directory",
};
inline constexpr std::string_view kPathDefaults[] = {
    "resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
    "is_absolute",
};
inline constexpr std::string_view kResourcesOperations[] = {
    "close",
};
inline constexpr std::string_view kResourcesDefaults[] = {
    "close",
};
inline constexpr std::string_view kTrayOperations[] = {
    "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
    "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
    "set_title", "set_tooltip", "set_visible",
};
inline constexpr std::string_view kTrayDefaults[] = {
    "new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
    "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template",
    "set_show_menu_on_left_click",
};
inline constexpr std::string_view kWebviewOperations[] = {
    "clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
    "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
    "set_webview_background_color", "set_webview_focus", "set_webview_position", "set_webview_size",
    "set_webview_zoom", "webview_close", "webview_hide", "webview_position", "webview_show",
    "webview_size",
};
inline constexpr std::string_view kWebviewDefaults[] = {
    "get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools",
};
inline constexpr std::string_view kWindowOperations[] = {
    "activity_name", "available_monitors", "center", "close", "create", "current_monitor",
    "cursor_position", "destroy", "get_all_windows", "hide", "inner_position", "inner_size",
    "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled",
    "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
    "is_resizable", "is_visible", "maximize", "minimize", "monitor_from_point", "outer_position",
    "outer_size", "primary_monitor", "request_user_attention", "scale_factor", "scene_identifier",
    "set_always_on_bottom", "set_always_on_top", "set_background_color", "set_badge_count",
    "set_badge_label", "set_closable", "set_content_protected", "set_cursor_grab", "set_cursor_icon",
    "set_cursor_position", "set_cursor_visible", "set_decorations", "set_effects", "set_enabled",
    "set_focus", "set_focusable", "set_fullscreen", "set_icon", "set_ignore_cursor_events",
    "set_max_size", "set_maximizable", "set_min_size", "set_minimizable", "set_overlay_icon",
    "set_position", "set_progress_bar", "set_resizable", "set_shadow", "set_simple_fullscreen",
    "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
    "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging",
    "start_resize_dragging", "theme", "title", "toggle_maximize", "unmaximize", "unminimize",
};
inline constexpr std::string_view kWindowDefaults[] = {
    "get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
    "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
    "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title",
    "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors",
    "cursor_position", "theme", "is_always_on_top", "activity_name", "scene_identifier",
    "internal_toggle_maximize",
};
inline constexpr std::string_view kDialogOperations[] = {
    "message", "open", "save",
};
inline constexpr std::string_view kDialogDefaults[] = {
    "message", "save", "open",
};
inline constexpr std::string_view kGlobalShortcutOperations[] = {
    "is_registered", "register", "register_all", "unregister", "unregister_all",
};
inline constexpr std::string_view kNotificationOperations[] = {
    "batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
    "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
    "register_action_types", "register_listener", "remove_active", "request_permission", "show",
};
inline constexpr std::string_view kNotificationDefaults[] = {
    "is_permission_granted", "request_permission", "notify", "register_action_types",
    "register_listener", "cancel", "get_pending", "remove_active", "get_active", "check_permissions",
    "show", "batch", "list_channels", "delete_channel", "create_channel", "permission_state",
};
inline constexpr std::string_view kUpdaterOperations[] = {
    "check", "download", "download_and_install", "install",
};
inline constexpr std::string_view kUpdaterDefaults[] = {
    "check", "download", "install", "download_and_install",
};
inline constexpr Alias kDialogAliases[] = {{"ask", "message"}, {"confirm", "message"}};

inline constexpr CommandSet kCommandSets[] = {
    {"core:app", kAppOperations, kAppDefaults},
    {"core:event", kEventOperations, kEventDefaults},
    {"core:image", kImageOperations, kImageDefaults},
    {"core:menu", kMenuOperations, kMenuDefaults},
    {"core:path", kPathOperations, kPathDefaults},
    {"core:resources", kResourcesOperations, kResourcesDefaults},
    {"core:tray", kTrayOperations, kTrayDefaults},
    {"core:webview", kWebviewOperations, kWebviewDefaults},
    {"core:window", kWindowOperations, kWindowDefaults},
    {"dialog", kDialogOperations, kDialogDefaults, kDialogAliases},
    {"global-shortcut", kGlobalShortcutOperations, {}},
    {"notification", kNotificationOperations, kNotificationDefaults},
    {"updater", kUpdaterOperations, kUpdaterDefaults},
};

// Throwing inside a constant evaluation makes it ill-formed, so a bad name in the tables or
// in the capabilities stops the build.
constexpr const CommandSet& command_set(std::string_view name) {
    for (const CommandSet& s : kCommandSets)
        if (s.name == name) return s;
    throw std::logic_error("no such command set");
}

// Whether `suffix` is `operation` with every '_' written '-'.
constexpr bool spells(std::string_view suffix, std::string_view operation) {
    if (suffix.size() != operation.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i)
        if (suffix[i] != (operation[i] == '_' ? '-' : operation[i])) return false;
    return true;
}

// The operation the permission `allow-<suffix>` of `set` allows.
constexpr std::string_view allowed_operation(const CommandSet& set, std::string_view permission) {
    constexpr std::string_view allow = "allow-";
    if (!permission.starts_with(allow)) throw std::logic_error("not an allow- permission");
    const std::string_view suffix = permission.substr(allow.size());
    for (std::string_view op : set.operations)
        if (spells(suffix, op)) return op;
    for (const Alias& a : set.aliases)
        if (a.name == suffix) return a.operation;
    throw std::logic_error("no such permission");
}

// Operations strictly in byte order (so none twice), every default member an operation of its
// own set and listed once, no extra name shadowing an operation's, every core default member a
// command set.
constexpr bool tables_consistent() {
    for (const CommandSet& s : kCommandSets) {
        for (std::size_t i = 1; i < s.operations.size(); ++i)
            if (!(s.operations[i - 1] < s.operations[i])) return false;
        for (std::size_t i = 0; i < s.defaults.size(); ++i) {
            bool known = false;
            for (std::string_view op : s.operations) known = known || op == s.defaults[i];
            if (!known) return false;
            for (std::size_t j = 0; j < i; ++j)
                if (s.defaults[j] == s.defaults[i]) return false;
        }
        for (const Alias& a : s.aliases) {
            bool target = false;
            for (std::string_view op : s.operations) {
                if (spells(a.name, op)) return false;
                target = target || op == a.operation;
            }
            if (!target) return false;
        }
    }
    for (std::string_view member : kCoreDefaultMembers) (void)command_set(member);
    return true;
}

constexpr std::size_t operation_count() {
    std::size_t n = 0;
    for (const CommandSet& s : kCommandSets) n += s.operations.size();
    return n;
}

}  // namespace glimmora::catalogue_data
