#include "config/grants.h"

#include <initializer_list>

namespace glimmora {

namespace {

bool family(std::string_view label, std::string_view prefix) {
    return label.size() > prefix.size() && label.substr(0, prefix.size()) == prefix;
}

bool one_of(std::string_view op, std::initializer_list<std::string_view> ops) {
    for (auto o : ops)
        if (op == o) return true;
    return false;
}

}  // namespace

bool window_may_call(std::string_view label, std::string_view id) {
    constexpr std::string_view window = "plugin:window|";
    constexpr std::string_view event = "plugin:event|";
    const bool is_window = id.substr(0, window.size()) == window;
    const bool is_event = id.substr(0, event.size()) == event;
    const std::string_view op = is_window ? id.substr(window.size()) : is_event ? id.substr(event.size()) : id;

    if (label == "main")
        return is_window && one_of(op, {"hide", "minimize", "toggle_maximize", "set_decorations", "set_title", "set_size"});
    if (label == "tray-menu") return is_window && op == "hide";
    if (label == "countdown") return is_event;
    if (family(label, "overlay-"))
        return is_event || (is_window && one_of(op, {"set_focus", "close", "hide", "show"}));
    if (family(label, "pin-") || family(label, "ocr-result-"))
        return is_window && one_of(op, {"close", "set_focus", "start_dragging"});
    return false;
}

}  // namespace glimmora
