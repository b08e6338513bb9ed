// The scrolling capture as the app core starts it: the page command, its checks of the region
// and the monitors, and the services the capture's UI thread calls back.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/popups.h"
#include "platform/monitor_info.h"
#include "scroll_capture/scroll_geometry.h"
#include "scroll_capture/scroll_ui.h"
#include "util/app_error.h"

namespace glimmora {

// The first monitor flagged primary; when none is flagged (a bare X server flags none), the one
// containing the desktop origin; null when neither exists.
const MonitorInfo* scroll_primary_monitor(const std::vector<MonitorInfo>& monitors);

// Language and theme from the settings ("sistema" follows the user's locale and GTK's dark
// preference), scale from the primary monitor (1.0 without one).
ScrollUiConfig scroll_ui_config(const std::vector<MonitorInfo>& monitors);

// The compare-and-swap on scroll_active: "请先完成或取消当前滚动截图" when a capture runs.
VoidRes claim_scroll_active();

// X window ids of the windows whose label begins with "overlay-"; windows not yet realized are
// left out.
std::vector<unsigned long> collect_overlay_windows();

// The app's services behind the capture's toolbar; `feedback` shows the "work has started"
// popup once the AI item has handed its picture over.
std::shared_ptr<ScrollServices> make_app_scroll_services(
    std::function<void(PopupAnchor)> feedback = dispatch_submission_feedback);

// Tests hand the capture services of their own; an empty function puts the app's back.
void set_scroll_services_factory(std::function<std::shared_ptr<ScrollServices>()> make);

void register_scroll_commands();

}  // namespace glimmora
