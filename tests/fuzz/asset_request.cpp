// asset://localhost/<path> requests: the path a page asks for, resolved against a small scope
// folder with links leading out of it, and the Range header read against a few body sizes.
//
// Input: the request path, then optionally a line break and the Range header. A path that does
// not start with '/' is taken relative to the fixture, so that mutations reach its files.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_check.h"
#include "shell/scheme_requests.h"

using namespace glimmora;

namespace {

// <root>/scope holds the asset scope; <root>/scope-twin shares its name's start;
// <root>/outside is what the links in the scope point at.
struct Fixture {
    std::string root;
    std::string scope;
    struct stat scope_st {};
    struct stat outside_st {};
};

void put(const std::string& path, const char* text) {
    FILE* f = std::fopen(path.c_str(), "w");
    FUZZ_CHECK(f != nullptr, "cannot write the fixture");
    std::fputs(text, f);
    std::fclose(f);
}

const Fixture& fixture() {
    static const Fixture fx = [] {
        Fixture f;
        char tmpl[] = "/tmp/glimmora-fuzz-asset-XXXXXX";
        FUZZ_CHECK(::mkdtemp(tmpl) != nullptr, "cannot make the fixture folder");
        f.root = tmpl;
        f.scope = f.root + "/scope";
        for (const char* d : {"/scope", "/scope/sub", "/scope-twin", "/outside"})
            FUZZ_CHECK(::mkdir((f.root + d).c_str(), 0700) == 0, "cannot make the fixture folder");
        put(f.root + "/scope/a.png", "png");
        put(f.root + "/scope/sub/b.txt", "txt");
        put(f.root + "/scope-twin/c.png", "twin");
        put(f.root + "/outside/secret.txt", "secret");
        FUZZ_CHECK(::symlink("../outside/secret.txt", (f.root + "/scope/out.txt").c_str()) == 0 &&
                       ::symlink("../outside", (f.root + "/scope/out-dir").c_str()) == 0 &&
                       ::symlink("sub/b.txt", (f.root + "/scope/in.txt").c_str()) == 0,
                   "cannot make the fixture links");
        FUZZ_CHECK(::stat(f.scope.c_str(), &f.scope_st) == 0 && ::stat((f.root + "/outside").c_str(), &f.outside_st) == 0,
                   "cannot stat the fixture");
        return f;
    }();
    return fx;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether one of the folders above `path` (a path without links, as realpath gives) is `folder`,
// told by identity rather than by name.
bool below(const std::string& path, const struct stat& folder) {
    std::string p = path;
    for (;;) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0 && same_file(st, folder)) return true;
        if (p == "/" || p.empty()) return false;
        const auto slash = p.find_last_of('/');
        p = slash == 0 ? "/" : p.substr(0, slash);
    }
}

void check_range(const std::string& header) {
    for (std::int64_t size : {std::int64_t{0}, std::int64_t{1}, std::int64_t{10}, std::int64_t{4096},
                              std::int64_t{1} << 40}) {
        auto r = shell::detail::parse_range(header.c_str(), size);
        if (!r) continue;
        FUZZ_CHECK(size > 0, "a range over an empty body");
        const auto [first, last] = *r;
        if (first >= size) {
            FUZZ_CHECK(last == first - 1, "an unsatisfiable range is not marked as such");
            continue;
        }
        FUZZ_CHECK(0 <= first && first <= last && last < size, "a range outside the body");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Fixture& fx = fixture();
    // Registered once the fixture is complete, so it runs before the fixture is destroyed.
    static const bool cleanup = (std::atexit([] { std::filesystem::remove_all(fixture().root); }), true);
    (void)cleanup;
    const std::string_view input = fuzz::as_text(data, size);
    const auto eol = input.find('\n');
    // Neither a request path nor a header can hold a NUL.
    std::string path(input.substr(0, eol));
    path = path.substr(0, path.find('\0'));
    if (eol != std::string_view::npos) {
        std::string header(input.substr(eol + 1));
        check_range(header.substr(0, header.find('\0')));
    }
    const std::string raw = !path.empty() && path.front() == '/' ? path : fx.scope + "/" + path;

    const auto target = shell::detail::resolve_asset_request(raw.c_str(), {fx.scope});
    FUZZ_CHECK(target.status == 200 || target.status == 403 || target.status == 404, "an unknown status");
    if (target.status != 200) return 0;
    struct stat st {};
    FUZZ_CHECK(::lstat(target.path.c_str(), &st) == 0, "the resolved file does not exist");
    FUZZ_CHECK(!S_ISLNK(st.st_mode), "the resolved path is a link");
    FUZZ_CHECK(below(target.path, fx.scope_st), "a path outside the scope was allowed");
    FUZZ_CHECK(!below(target.path, fx.outside_st), "a link out of the scope was followed");
    return 0;
}
