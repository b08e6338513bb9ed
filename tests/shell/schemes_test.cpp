// app:// and asset:// as pages see them, navigation limits and the gate on built-ins.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "harness.h"

namespace shelltest {
namespace {

json fetch_in_main(const std::string& url, json headers = json::object()) {
    return run_in("main", "fetch", {{"url", url}, {"headers", headers}});
}

std::string asset_url(const std::string& path) {
    return run_in("main", "convert", {{"path", path}}).value("url", std::string());
}

// The decision follows the resolved path, not its spelling: "/../scope/in.txt" is served, while
// link-out.txt is refused although its name lies inside the scope. Existing files outside give
// 403; missing and relative paths give 404.
TEST(Schemes, AssetServesOnlyFilesInsideTheScope) {
    const auto& h = Harness::get();
    struct Case {
        std::string path;
        int status;
        std::string text, type;
    } cases[] = {
        {h.scope + "/in.txt", 200, "inside ñ", "text/plain; charset=utf-8"},
        {h.scope + "/sub dir/ñ data.json", 200, "{\"ok\":true}", "application/json"},
        {h.scope + "/link-in.txt", 200, "inside ñ", "text/plain; charset=utf-8"},
        {h.scope + "/../scope/in.txt", 200, "inside ñ", "text/plain; charset=utf-8"},
        {h.scope + "/link-out.txt", 403, "", ""},         // symlink leading out
        {h.outside + "/secret.txt", 403, "", ""},
        {h.scope + "/../outside/secret.txt", 403, "", ""},
        {h.root + "/scope2/x.txt", 403, "", ""},          // shares the scope's name as a prefix
        {h.scope + "/missing.txt", 404, "", ""},
        {"relative/in.txt", 404, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        json r = fetch_in_main(asset_url(c.path));
        EXPECT_EQ(r.value("status", 0), c.status) << r.dump();
        if (c.status != 200) continue;
        EXPECT_EQ(r["text"], c.text);
        EXPECT_EQ(r["type"], c.type);
    }
}

// A FIFO in the scope is refused without waiting for a writer. An open that waited would stop the
// main loop, so once the fetch has given up a writer comes and goes to set the loop free.
TEST(Schemes, AssetFifoIsRefusedAtOnce) {
    const auto& h = Harness::get();
    const std::string fifo = h.scope + "/pipe";
    ASSERT_TRUE(::mkfifo(fifo.c_str(), 0600) == 0 || errno == EEXIST);
    json r = fetch_in_main(asset_url(fifo));
    // A fetch that gave up may not return an object; 0 is no HTTP status, so it stands for "no
    // answer" here.
    const int status = r.is_object() ? r.value("status", 0) : 0;
    if (status == 0) {
        // With O_NONBLOCK this open fails at once when no reader is waiting, so the test cannot
        // block. If a reader is stuck in its open, this frees it, and the close then gives it end
        // of file.
        int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }
    ::unlink(fifo.c_str());
    EXPECT_EQ(status, 404) << r.dump();
}

TEST(Schemes, AssetAnswersByteRanges) {
    const auto& h = Harness::get();
    // Both ends are inclusive and count from 0: in "inside ñ", bytes 1 to 4 are n, s, i and d.
    json r = fetch_in_main(asset_url(h.scope + "/in.txt"), {{"Range", "bytes=1-4"}});
    EXPECT_EQ(r.value("status", 0), 206) << r.dump();
    EXPECT_EQ(r["text"], "nsid");
    // Six letters and a space take bytes 0 to 6, and ñ is two bytes in UTF-8, so an open range
    // from 7 returns exactly that character.
    r = fetch_in_main(asset_url(h.scope + "/in.txt"), {{"Range", "bytes=7-"}});
    EXPECT_EQ(r.value("status", 0), 206) << r.dump();
    EXPECT_EQ(r["text"], "ñ");
}

// The bare root serves the index page, a query or fragment does not change which file is found,
// and the 404 answer must carry the policy too.
TEST(Schemes, AppServesEmbeddedPagesWithThePolicy) {
    const std::string csp = make_config().csp;
    struct Case {
        std::string url;
        int status;
        std::string text_has;
    } cases[] = {
        {"app://localhost/index.html", 200, "shell test page"},
        {"app://localhost/?q=1#top", 200, "shell test page"},
        {"app://localhost/style.css?v=2", 200, "#drag"},
        {"app://localhost/nope.html", 404, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        json r = fetch_in_main(c.url);
        EXPECT_EQ(r.value("status", 0), c.status) << r.dump();
        EXPECT_EQ(r["csp"], csp);
        EXPECT_NE(r.value("text", std::string()).find(c.text_has), std::string::npos);
    }
    // The policy is enforced, not only sent: the page's inline script never ran.
    json state = run_in("main", "state");
    EXPECT_EQ(state["inlineRan"], false);
    EXPECT_EQ(state["href"], "app://localhost/index.html");
}

// Reads the whole log afresh on each call; before the first URL is recorded the file does not
// exist and the result is empty.
std::vector<std::string> opened_urls() {
    std::ifstream in(Harness::get().url_log);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(Navigation, OtherSchemesAreRefusedAndOpenedOutside) {
    shell::WindowBuilder b;
    b.label = "pin-nav";
    b.position = std::make_pair(1000, 0);
    auto token = open_page(b);
    ASSERT_TRUE(token);
    // The page's token ties both URLs to this window, so lines already in the log from other pages
    // do not match.
    const std::string away = "https://example.invalid/away?t=" + *token;
    const std::string popup = "https://example.invalid/popup?t=" + *token;
    run_in("pin-nav", "navigate", {{"url", away}});
    run_in("pin-nav", "openWindow", {{"url", popup}});
    auto has = [](const std::string& url) {
        auto urls = opened_urls();
        return std::find(urls.begin(), urls.end(), url) != urls.end();
    };
    EXPECT_TRUE(eventually([&] { return has(away) && has(popup); }));
    // Still the same document: the navigation was refused, not merely redirected.
    json state = run_in("pin-nav", "state");
    EXPECT_EQ(state["token"], *token);
    EXPECT_EQ(state["href"], "app://localhost/index.html");
    // Only main and pin-nav: the page's request for a new window added none to the shell.
    EXPECT_EQ(shell::window_labels().size(), 2u);
    close_window("pin-nav");
}

}  // namespace
}  // namespace shelltest
