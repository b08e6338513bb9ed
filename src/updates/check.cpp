/*
 * Runs one update check through callbacks in CheckServices, reporting progress and outcome through
 * emit. A check syncs styles, asks for an offer, then reuses a prepared package or downloads one,
 * and finally either installs it or stores it for the next restart. Failures after the style sync
 * emit an error and end the run. The running flag is cleared on every exit.
 */
#include "updates/check.h"

namespace glimmora {

namespace {

// Clears the flag when the check ends, however it ends.
struct Release {
    // Held by reference, so the atomic must outlive the check.
    std::atomic<bool>& flag;
    ~Release() { flag.store(false); }
};

void run_check(const CheckServices& s, bool install_if_prepared) {
    s.emit("checking", kCheckingText, "");
    // A failed sync doesn't stop the check; it only changes the message shown when no release is
    // offered.
    const bool styles_synced = s.sync_styles();
    const auto fail = [&](const AppError& e) { s.emit("error", e.display(), ""); };

    auto endpoint = s.endpoint();
    if (!endpoint) return fail(AppError::msg(kUpdaterUnavailable));
    auto offered = s.fetch_offer(endpoint.value());
    if (!offered) return fail(AppError::msg(kCheckFailed));
    // Two layers: a failed fetch was handled above, while a successful but empty result means
    // there is nothing newer.
    if (!offered.value()) {
        if (styles_synced)
            s.emit("current", "软件与风格已是最新", "");
        else
            s.emit("error", "软件已是最新；风格同步失败，保留已有风格", "");
        return;
    }
    const OfferedRelease release = std::move(*offered.value());
    // Checked against the endpoint before the release is used, so a refused address stops even an
    // already prepared package.
    if (!download_address_allowed(release.url, endpoint.value())) return fail(AppError::msg(kBadDownloadAddress));

    // An unreadable prepared package is fetched again, without a word.
    std::optional<std::string> package;
    if (auto prepared = s.read_prepared(release); prepared && prepared.value()) package = std::move(*prepared.value());
    const bool prepared_before = package.has_value();
    // Only a download waits for recording to end, and the state is tested again after each wait.
    if (!prepared_before) {
        while (s.recording_active()) s.wait_while_recording();
        s.emit("downloading", "正在下载并验证软件更新", release.version);
        auto downloaded = s.download(release);
        if (!downloaded) return fail(AppError::msg(kDownloadFailed));
        package = std::move(downloaded.value());
        if (auto written = s.write_prepared(release, *package); !written) return fail(written.error());
    }

    // Only a package prepared before this run can install now; a fresh download always goes on to
    // be stored, even when idle with auto-update on.
    if (prepared_before && install_if_prepared && s.idle() && s.auto_update()) {
        if (auto verified = s.verify(release, *package); !verified) return fail(verified.error());
        s.emit("installing", "正在应用已准备的软件更新", release.version);
        if (auto installed = s.install(release, *package); !installed) return fail(AppError::msg(kInstallFailedText));
        return;
    }
    const std::string version = release.version;
    // The package is moved out here, so it must not be used afterwards.
    if (auto stored = s.store(release, std::move(*package)); !stored) return fail(AppError::msg(kSlotStoreFailed));
    s.emit("ready", "更新已准备好，重启软件后应用", version);
}

}  // namespace

void check_for_updates(const CheckServices& services, bool install_if_prepared, std::atomic<bool>& running) {
    // The destructor covers early returns and exceptions alike; the flag is neither set nor tested
    // here, so that falls to the caller.
    Release release{running};
    run_check(services, install_if_prepared);
}

}  // namespace glimmora
