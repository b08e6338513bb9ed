// A second launch hands its arguments to the running one and ends.
#include <filesystem>

#include "harness.h"

namespace shelltest {
namespace {

namespace fs = std::filesystem;

TEST(SingleInstance, SecondLaunchHandsOffArgvAndCwd) {
    auto& h = Harness::get();
    const std::string cwd = h.root + "/launched from";
    fs::create_directories(cwd);
    Spawned s = spawn_self({"--hand-off", h.instance_dir, "--open", "ñandú file.png"}, cwd);
    EXPECT_EQ(s.exit_code, 0) << s.err;

    json argv;
    std::string got_cwd;
    ASSERT_TRUE(h.wait_records([&](const std::vector<Recorded>& rs) {
        for (const auto& r : rs)
            if (r.kind == "second-instance") {
                argv = json::parse(r.detail);
                got_cwd = r.label;
                return true;
            }
        return false;
    }));
    ASSERT_EQ(argv.size(), 5u) << argv.dump();
    EXPECT_EQ(argv[1], "--hand-off");
    EXPECT_EQ(argv[3], "--open");
    EXPECT_EQ(argv[4], "ñandú file.png");
    EXPECT_EQ(got_cwd, fs::canonical(cwd).string());
}

TEST(SingleInstance, NoHandOffWithoutARunningInstanceOrIntoAForeignFolder) {
    auto& h = Harness::get();
    const std::string fresh = h.root + "/fresh-instance";
    const std::string target = h.root + "/real-folder", link = h.root + "/linked-instance";
    fs::create_directories(target);
    fs::create_directory_symlink(target, link);
    struct Case {
        std::string dir;
        int exit_code;  // 3: the helper found no instance to hand off to
        bool lock_created;
    } cases[] = {
        {fresh, 3, true},
        {link, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir);
        Spawned s = spawn_self({"--hand-off", c.dir});
        EXPECT_EQ(s.exit_code, c.exit_code) << s.err;
        EXPECT_EQ(fs::exists(fs::path(c.dir) / "instance.lock"), c.lock_created);
    }
    EXPECT_TRUE(fs::is_empty(target));
    EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all, fs::perms::owner_all);
}

}  // namespace
}  // namespace shelltest
