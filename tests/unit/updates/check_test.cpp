// One update check against a scripted world: the statuses it tells, in order, and what it
// leaves prepared, stored or installed.
#include "updates/check.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace glimmora {
namespace {

// Runs check_for_updates against a scripted World and compares the status lines it emits, the
// calls it makes and the package it stores. World::services() wraps the World's plain fields in
// lambdas that capture it by pointer, so one object is both script and record and has to outlive
// the services made from it. A default World offers a new release and lets every step succeed; a
// table case changes only what it is about. Two further tests cover the rule for download
// addresses and the running flag when a service throws.
constexpr char kEndpoint[] = "https://updates.test/v1/updates/linux/x86_64/0.2.29";

struct World {
    bool styles = true;
    bool endpoint_ok = true;
    bool check_ok = true;
    // An empty optional here means nothing newer. The version also appears in the expected status
    // lines below, and the address shares the endpoint's host and lies under its artifacts/ path,
    // so the default offer passes the address check.
    std::optional<OfferedRelease> offer =
        OfferedRelease{"0.2.30", "c2ln", "https://updates.test/v1/updates/artifacts/glimmora-0.2.30.tar.gz"};
    std::optional<std::string> prepared;  // a package an earlier run prepared for this offer
    bool prepared_unreadable = false;
    int recording_for = 0;  // waits until the recording ends
    bool download_ok = true, write_ok = true, verify_ok = true, install_ok = true, store_ok = true;
    bool idle = true, auto_update = true;

    std::vector<std::string> statuses;
    int downloads = 0, writes = 0, waits = 0, installs = 0, stores = 0;
    std::string stored;

    CheckServices services() {
        CheckServices s;
        // Builds "phase: message (version)" and leaves the brackets out when the version is empty,
        // so an expected line without brackets also asserts that no version was given. The views
        // are copied into a string because they may not outlive the call.
        s.emit = [this](std::string_view phase, std::string_view message, std::string_view version) {
            std::string line = std::string(phase) + ": " + std::string(message);
            if (!version.empty()) line += " (" + std::string(version) + ")";
            statuses.push_back(line);
        };
        s.sync_styles = [this] { return styles; };
        s.endpoint = [this]() -> Res<std::string> {
            if (!endpoint_ok) return AppError::msg("no settings");
            return std::string(kEndpoint);
        };
        s.fetch_offer = [this](const std::string& e) -> Res<std::optional<OfferedRelease>> {
            EXPECT_EQ(e, kEndpoint);
            if (!check_ok) return AppError::msg(kCheckFailed);
            return offer;
        };
        s.read_prepared = [this](const OfferedRelease&) -> Res<std::optional<std::string>> {
            // A read error is a different answer from an empty optional, which means nothing was
            // prepared. The table expects a download after the error too.
            if (prepared_unreadable) return AppError::io("EIO");
            return prepared;
        };
        s.recording_active = [this] { return recording_for > 0; };
        // Each wait lowers the count, which is what lets the check go on: with 2 it waits at 2 and
        // at 1, then finds 0 and downloads. The marker goes into the same list as the statuses, so
        // the waits are also checked to come before the downloading line.
        s.wait_while_recording = [this] {
            ++waits;
            --recording_for;
            statuses.push_back("(waited)");
        };
        s.download = [this](const OfferedRelease&) -> Res<std::string> {
            ++downloads;
            // These words appear in no expected status, so the case passes only if the check tells
            // its own message instead. The write and verify errors below are different: their text
            // is expected in the status.
            if (!download_ok) return AppError::msg("the installer's own words");
            return std::string("package");
        };
        s.write_prepared = [this](const OfferedRelease&, const std::string&) -> VoidRes {
            ++writes;
            if (!write_ok) return AppError::io("No space left on device");
            return Ok{};
        };
        s.idle = [this] { return idle; };
        s.auto_update = [this] { return auto_update; };
        s.verify = [this](const OfferedRelease&, const std::string&) -> VoidRes {
            if (!verify_ok) return AppError::msg("更新签名验证失败，未安装");
            return Ok{};
        };
        s.install = [this](const OfferedRelease&, const std::string&) -> VoidRes {
            ++installs;
            if (!install_ok) return AppError::msg("the installer's own words");
            return Ok{};
        };
        s.store = [this](OfferedRelease, std::string package) -> VoidRes {
            ++stores;
            if (!store_ok) return AppError::msg(kSlotStoreFailed);
            stored = package;
            return Ok{};
        };
        return s;
    }
};

const std::string kChecking = "checking: 正在同步风格并检查软件更新";
const std::string kDownloading = "downloading: 正在下载并验证软件更新 (0.2.30)";
const std::string kReady = "ready: 更新已准备好，重启软件后应用 (0.2.30)";
const std::string kInstalling = "installing: 正在应用已准备的软件更新 (0.2.30)";

TEST(UpdateCheck, EachOutcomeTellsItsStatusesInOrder) {
    struct Case {
        const char* what;
        std::function<void(World&)> set;
        bool at_startup;
        std::vector<std::string> statuses;
    };
    // Shared by the cases that start from a prepared package; those needing a second change call
    // it and then set their own field. None of them expects a downloading line.
    const auto prepared = [](World& w) { w.prepared = "package"; };
    const Case cases[] = {
        {"updater cannot be built", [](World& w) { w.endpoint_ok = false; }, false,
         {kChecking, "error: 无法初始化软件更新"}},
        {"check fails", [](World& w) { w.check_ok = false; }, false,
         {kChecking, "error: 无法检查软件更新，现有功能仍可使用"}},
        {"nothing newer, styles synchronised", [](World& w) { w.offer.reset(); }, false,
         {kChecking, "current: 软件与风格已是最新"}},
        {"nothing newer, styles not synchronised", [](World& w) { w.offer.reset(), w.styles = false; }, false,
         {kChecking, "error: 软件已是最新；风格同步失败，保留已有风格"}},
        {"download address refused", [](World& w) { w.offer->url = "http://updates.test/v1/updates/artifacts/g"; },
         false, {kChecking, "error: 更新下载地址无效"}},
        {"download or its signature check fails", [](World& w) { w.download_ok = false; }, false,
         {kChecking, kDownloading, "error: 更新下载或签名验证失败，未安装"}},
        {"prepared files cannot be written", [](World& w) { w.write_ok = false; }, false,
         {kChecking, kDownloading, "error: error de entrada/salida: No space left on device"}},
        {"downloaded and kept", [](World&) {}, false, {kChecking, kDownloading, kReady}},
        {"styles fail but the release is kept", [](World& w) { w.styles = false; }, false,
         {kChecking, kDownloading, kReady}},
        {"prepared before, kept", prepared, false, {kChecking, kReady}},
        {"downloaded, slot poisoned", [](World& w) { w.store_ok = false; }, false,
         {kChecking, kDownloading, "error: 无法保存更新状态"}},
        {"prepared before, slot poisoned", [&](World& w) { prepared(w), w.store_ok = false; }, false,
         {kChecking, "error: 无法保存更新状态"}},
        {"prepared before, installed at start-up", prepared, true, {kChecking, kInstalling}},
        {"prepared before, verification fails at start-up", [&](World& w) { prepared(w), w.verify_ok = false; }, true,
         {kChecking, "error: 更新签名验证失败，未安装"}},
        {"prepared before, installation fails at start-up", [&](World& w) { prepared(w), w.install_ok = false; },
         true, {kChecking, kInstalling, "error: 软件更新安装失败，保留原版本"}},
        {"downloaded at start-up is never installed at once", [](World&) {}, true, {kChecking, kDownloading, kReady}},
        {"prepared, start-up, a window open", [&](World& w) { prepared(w), w.idle = false; }, true,
         {kChecking, kReady}},
        {"prepared, start-up, automatic updates off", [&](World& w) { prepared(w), w.auto_update = false; }, true,
         {kChecking, kReady}},
        {"an unreadable prepared package is fetched again", [](World& w) { w.prepared_unreadable = true; }, false,
         {kChecking, kDownloading, kReady}},
        {"a recording holds the download back",
         [](World& w) { w.recording_for = 2; }, false, {kChecking, "(waited)", "(waited)", kDownloading, kReady}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        c.set(w);
        // Starts true, as if the caller had already claimed the check. It must be false afterwards
        // on success, on error and after an install alike.
        std::atomic<bool> running{true};
        check_for_updates(w.services(), c.at_startup, running);
        EXPECT_EQ(w.statuses, c.statuses);
        EXPECT_FALSE(running.load());
        // The expected call counts follow from the expected statuses. A failed download still
        // counts 1 because its downloading line comes first, while a failed verification at
        // start-up counts 0 installs because the installing line is not reached.
        const bool downloaded = std::find(c.statuses.begin(), c.statuses.end(), kDownloading) != c.statuses.end();
        EXPECT_EQ(w.downloads, downloaded ? 1 : 0);
        const bool installing = std::find(c.statuses.begin(), c.statuses.end(), kInstalling) != c.statuses.end();
        EXPECT_EQ(w.installs, installing ? 1 : 0);
        // A downloaded and an earlier prepared package have the same text, so one comparison
        // covers both ways to the ready status.
        if (c.statuses.back() == kReady) {
            EXPECT_EQ(w.stored, "package");
        }
    }
}

TEST(UpdateCheck, DownloadAddressesMustBeTheServicesArtifacts) {
    // The port may differ, but the scheme must be https and the host must match in full:
    // updates.test.evil only begins with the right name. The path needs artifacts/ with its slash
    // and something after it, which rules out both artifacts and artifactsx/g.
    const std::pair<const char*, bool> cases[] = {
        {"https://updates.test/v1/updates/artifacts/g.tar.gz", true},
        {"https://updates.test:8443/v1/updates/artifacts/g?x=1#f", true},
        {"http://updates.test/v1/updates/artifacts/g.tar.gz", false},
        {"https://elsewhere.test/v1/updates/artifacts/g.tar.gz", false},
        {"https://updates.test.evil/v1/updates/artifacts/g.tar.gz", false},
        {"https://updates.test/v1/updates/g.tar.gz", false},
        {"https://updates.test/v1/updates/artifacts", false},
        {"https://updates.test/v1/updates/artifactsx/g", false},
        {"not an address", false},
    };
    for (const auto& [url, allowed] : cases)
        EXPECT_EQ(download_address_allowed(url, kEndpoint), allowed) << url;
    // What the check stores and fetches is the normalised text, so a dot segment cannot climb out.
    EXPECT_FALSE(download_address_allowed(
        normalised_url("https://updates.test/v1/updates/artifacts/../x").value_or(""), kEndpoint));
}

TEST(UpdateCheck, TheRunningFlagIsFreedWhenAServiceThrows) {
    World w;
    CheckServices s = w.services();
    // Replaces one service only; the others still point into w. The exception must reach the
    // caller and the flag must be freed as well, or later checks would find one still running.
    s.fetch_offer = [](const std::string&) -> Res<std::optional<OfferedRelease>> { throw std::runtime_error("boom"); };
    std::atomic<bool> running{true};
    EXPECT_THROW(check_for_updates(s, false, running), std::runtime_error);
    EXPECT_FALSE(running.load());
}

}  // namespace
}  // namespace glimmora
