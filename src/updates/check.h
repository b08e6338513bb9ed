// One pass of the update work: styles, the service's offer, the package prepared or fetched,
// kept for a restart, or installed at start-up when an earlier run had prepared it.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "updates/install.h"
#include "updates/prepared.h"
#include "updates/transport.h"
#include "util/app_error.h"

namespace glimmora {

inline constexpr char kCheckingText[] = "正在同步风格并检查软件更新";
inline constexpr char kUpdaterUnavailable[] = "无法初始化软件更新";
inline constexpr char kBadDownloadAddress[] = "更新下载地址无效";

// What a check uses of the rest of the program.
struct CheckServices {
    // A status event: phase, message, version (empty when there is none).
    std::function<void(std::string_view, std::string_view, std::string_view)> emit;
    std::function<bool()> sync_styles;  // whether the style catalog could be synchronised
    // The configured update endpoint, or why there is none.
    std::function<Res<std::string>()> endpoint;
    std::function<Res<std::optional<OfferedRelease>>(const std::string& endpoint)> fetch_offer;
    // The prepared package of this release when there is one that verifies; nothing otherwise.
    std::function<Res<std::optional<std::string>>(const OfferedRelease&)> read_prepared;
    std::function<bool()> recording_active;
    std::function<void()> wait_while_recording;  // one wait of about 5 s, off the check's thread
    // The package, checked against the configured key and the signed version.
    std::function<Res<std::string>(const OfferedRelease&)> download;
    std::function<VoidRes(const OfferedRelease&, const std::string&)> write_prepared;
    std::function<bool()> idle;
    std::function<bool()> auto_update;
    std::function<VoidRes(const OfferedRelease&, const std::string&)> verify;
    // Ends the process once the new version is in place; returns only when it did not switch.
    std::function<VoidRes(const OfferedRelease&, const std::string&)> install;
    std::function<VoidRes(OfferedRelease, std::string)> store;
};

// Runs the whole check and clears `running` last, whatever happens (also when a service throws).
void check_for_updates(const CheckServices& services, bool install_if_prepared, std::atomic<bool>& running);

}  // namespace glimmora
