// The capped reader over what another process may have put at a settings path: only a small
// regular file is read, everything else is turned away at once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "fakes/bounded_child.h"
#include "util/files.h"

using namespace glimmora;
namespace fs = std::filesystem;

// Each row starts from an empty folder, plants one thing, then compares what read_small_file gives
// for it with an errno value or with the planted bytes.
TEST(SmallFile, OnlySmallRegularFilesAreRead) {
    char tmpl[] = "/tmp/glimmora-small-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    const std::string path = dir + "/settings.json";
    // The returned closure copies content, because the parameter is gone by the time plant runs,
    // while path is borrowed and outlives the loop.
    auto bytes = [&](std::string content) {
        return [&path, content] { std::ofstream(path, std::ios::binary) << content; };
    };
    struct Case {
        const char* name;
        std::function<void()> plant;
        std::string path;  // empty: the planted path
        int want;          // 0: the planted bytes come back whole
    } cases[] = {
        {"small file", bytes("{\"theme\":\"claro\"}\xff"), "", 0},
        {"empty file", bytes(""), "", 0},
        {"exactly the cap", bytes(std::string(kSmallFileCap, 'a')), "", 0},
        {"one byte over the cap", bytes(std::string(kSmallFileCap + 1, 'a')), "", EFBIG},
        {"2 MiB", bytes(std::string(2 * kSmallFileCap, '7')), "", EFBIG},
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "", EINVAL},
        {"folder", [&] { fs::create_directory(path); }, "", EISDIR},
        {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", path); }, "", ELOOP},
        {"link to a good file",
         [&] {
             // The link's target is itself a small regular file, so ELOOP can only be due to the
             // link.
             std::ofstream(dir + "/elsewhere.json") << "{}";
             fs::create_symlink(dir + "/elsewhere.json", path);
         },
         "", ELOOP},
        {"/dev/zero itself", [] {}, "/dev/zero", EINVAL},
        {"missing", [] {}, "", ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Whatever the last row left must go first, since mkfifo and create_symlink fail on a name
        // that exists.
        fs::remove_all(dir);
        fs::create_directory(dir);
        c.plant();
        const std::string target = c.path.empty() ? path : c.path;
        std::string planted;
        // Only rows that should succeed are read here: this plain read takes place in the test
        // process, where a FIFO without a writer could block it.
        if (c.want == 0) planted = std::get<std::string>(read_file(target));
        // The result must fit one int: 0 for equal bytes, the errno for a refusal, 255 for a
        // mismatch.
        const int got = fakes::run_in_bounded_child([&] {
            auto r = read_small_file(target);
            if (const int* err = std::get_if<int>(&r)) return *err;
            return std::get<std::string>(r) == planted ? 0 : 255;
        });
        EXPECT_EQ(got, c.want) << "errno " << c.want << " wanted; 255: wrong bytes, 254: threw, 128+: a signal";
    }
    fs::remove_all(dir);
}
