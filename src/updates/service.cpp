/*
 * Holds the updater settings of this run behind a mutex and hands out copies, so work already
 * under way keeps its snapshot if another is installed; a package download then yields bytes only
 * after the signature check accepts them.
 */
#include "updates/service.h"

#include <mutex>

#include "updates/check.h"
#include "updates/prepared.h"

namespace glimmora {

namespace {

std::mutex g_mu;
UpdaterRun g_run;

}  // namespace

void install_updater_run(UpdaterRun run) {
    std::lock_guard g(g_mu);
    g_run = std::move(run);
}

UpdaterRun updater_run() {
    std::lock_guard g(g_mu);
    return g_run;
}

std::atomic<bool>& update_check_running() {
    static std::atomic<bool> running{false};
    return running;
}

Res<std::string> configured_endpoint(const Json& updater) {
    if (updater.is_object()) {
        const auto it = updater.find("endpoints");
        if (it != updater.end() && it->is_array() && !it->empty() && it->front().is_string())
            return it->front().get<std::string>();
    }
    return AppError::msg(kUpdaterUnavailable);
}

Res<std::string> download_verified_package(const UpdaterRun& run, const OfferedRelease& release) {
    auto bytes = download_update_package(run.transport, release.url);
    if (!bytes) return bytes.error();
    if (!verify_prepared_update(run.updater, release, bytes.value())) return AppError::msg(kDownloadFailed);
    return std::move(bytes.value());
}

}  // namespace glimmora
