// The file key store: what it keeps survives a reload, a broken file is set aside rather than
// overwritten, and a failed change leaves memory and file as they were.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "fakes/bounded_child.h"

#include "platform/key_store.h"
#include "util/files.h"
#include "util/json.h"

using namespace glimmora;
using platform::StoredValue;
using platform::StoreResult;
namespace fs = std::filesystem;

namespace {

// Key and value names shared by the cases. The pair kKeyboard and kSnip is the one that the
// broken, failing and planted cases read back, so their hand-written JSON has to spell both
// exactly as here, with each backslash doubled again for JSON.
constexpr const char* kKeyboard = "Control Panel\\Keyboard";
constexpr const char* kSnip = "PrintScreenKeyForSnippingEnabled";
constexpr const char* kAdvanced = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced";
constexpr const char* kHotkeys = "DisabledHotkeys";

// Gives each case an empty folder of its own. The store is told only the folder, while the tests
// reach its file directly through `file`, so the name set in SetUp must be the one the store uses
// inside that folder.
class KeyStoreFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this has to be a writable array. The
        // pointer it returns is into this array, and assigning it to `dir` copies the text before
        // the array goes away.
        char tmpl[] = "/tmp/glimmora-registro-XXXXXX";
        dir = ::mkdtemp(tmpl);
        file = dir + "/registro.json";
    }
    // remove_all deletes a symbolic link itself and not its target, so a link planted by a case
    // goes while /dev/zero stays.
    void TearDown() override { fs::remove_all(dir); }
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // a store opens it. Binary mode and the string's own length keep the content exact.
    void put_file(const std::string& content) { std::ofstream(file, std::ios::binary) << content; }
    // A failed read gives a marker text instead of an exception from std::get, so a comparison
    // fails with a message that shows what happened.
    std::string file_text(const std::string& path) {
        auto r = read_file(path);
        return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "<unreadable>";
    }
    std::string dir, file;
};

}  // namespace

TEST_F(KeyStoreFile, ValuesOfBothTypesSurviveAReload) {
    auto s = platform::make_file_key_store(dir);
    EXPECT_EQ(s->read(kKeyboard, kSnip), std::nullopt);
    EXPECT_EQ(s->remove(kKeyboard, kSnip), StoreResult::NotFound);
    EXPECT_FALSE(fs::exists(file)) << "nothing to keep, nothing written";

    // Zero is a stored value and must stay distinct from an absent one, which reads as nullopt.
    EXPECT_EQ(s->write(kKeyboard, kSnip, StoredValue{0u}), StoreResult::Done);
    EXPECT_EQ(s->write(kAdvanced, kHotkeys, StoredValue{std::string("AS")}), StoreResult::Done);
    // The largest number a dword holds, 2^32 - 1. One more, 4294967296, is among the broken files
    // of the next test.
    EXPECT_EQ(s->write(kAdvanced, "Otro", StoredValue{4294967295u}), StoreResult::Done);
    const StoredValue place{std::string("/opt/glimmora ñ/图")};
    EXPECT_EQ(s->write("Software\\Uninstall\\Glimmora", "InstallLocation", place), StoreResult::Done);
    // A value changes type in place; a removed one is gone; a key left empty disappears.
    EXPECT_EQ(s->write(kAdvanced, "Otro", StoredValue{std::string("7")}), StoreResult::Done);
    // This key holds a single value, so removing that value empties it. The check on the JSON
    // below shows that the key itself went too.
    EXPECT_EQ(s->write("Vacía", "x", StoredValue{1u}), StoreResult::Done);
    EXPECT_EQ(s->remove("Vacía", "x"), StoreResult::Done);

    // A second store on the same folder has only the file to go by, while the first is still
    // alive. What it reads was therefore written by the time each change returned, not when the
    // first store is destroyed.
    auto again = platform::make_file_key_store(dir);
    EXPECT_EQ(again->read(kKeyboard, kSnip), StoredValue{0u});
    EXPECT_EQ(again->read(kAdvanced, kHotkeys), StoredValue{std::string("AS")});
    EXPECT_EQ(again->read(kAdvanced, "Otro"), StoredValue{std::string("7")});
    EXPECT_EQ(again->read("Software\\Uninstall\\Glimmora", "InstallLocation"), place);
    EXPECT_EQ(again->read("Vacía", "x"), std::nullopt);
    EXPECT_EQ(again->read(kKeyboard, kHotkeys), std::nullopt) << "names belong to their key";

    // The format on disk is key, then value name, then an object whose one member names the type.
    // If the strict parse fails, std::get throws and the test fails here.
    auto j = std::get<Json>(parse_json_strict(file_text(file)));
    EXPECT_EQ(j[kKeyboard][kSnip], Json::parse(R"({"dword":0})"));
    EXPECT_FALSE(j.contains("Vacía"));
    // The one entry allowed is the store's own file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "a temporary was left";
}

TEST_F(KeyStoreFile, ABrokenFileIsSetAsideAndTheStoreStartsEmpty) {
    struct Case {
        const char* name;
        std::string content;
        bool broken;
        std::optional<StoredValue> snip;  // what a healthy file gives
    } cases[] = {
        {"both types", R"({"Control Panel\\Keyboard":{"PrintScreenKeyForSnippingEnabled":{"dword":1}},
                           "X":{"t":{"text":"xs"}}})", false, StoredValue{1u}},
        {"empty object", "{}", false, std::nullopt},
        {"text in the dword's place",
         R"({"Control Panel\\Keyboard":{"PrintScreenKeyForSnippingEnabled":{"text":"1"}}})", false,
         StoredValue{std::string("1")}},
        {"not JSON", "{\"Control Panel", true, std::nullopt},
        {"empty file", "", true, std::nullopt},
        {"an array", "[]", true, std::nullopt},
        {"untyped value", R"({"Control Panel\\Keyboard":{"PrintScreenKeyForSnippingEnabled":1}})", true, std::nullopt},
        {"unknown type", R"({"K":{"v":{"qword":1}}})", true, std::nullopt},
        {"two types", R"({"K":{"v":{"dword":1,"text":"a"}}})", true, std::nullopt},
        {"negative dword", R"({"K":{"v":{"dword":-1}}})", true, std::nullopt},
        {"dword too large", R"({"K":{"v":{"dword":4294967296}}})", true, std::nullopt},
        {"duplicate key", R"({"K":{"v":{"dword":1}},"K":{}})", true, std::nullopt},
        {"invalid UTF-8", "{\"K\":{\"v\":{\"text\":\"\xff\"}}}", true, std::nullopt},
        {"trailing text", "{} x", true, std::nullopt},
    };
    for (const auto& c : cases) {
        // The cases share one folder, so what the previous one left has to go first. A leftover
        // .roto.1 would make a healthy file look as if it had been set aside.
        fs::remove(file);
        fs::remove(file + ".roto.1");
        put_file(c.content);
        // An earlier broken file is kept too: the new one goes beside it, never over it.
        std::ofstream(file + ".roto") << "an older broken file";
        auto s = platform::make_file_key_store(dir);
        // The read comes before the checks on the files, so they hold whether the store loads when
        // it is made or at its first use.
        EXPECT_EQ(s->read(kKeyboard, kSnip), c.snip) << c.name;
        EXPECT_EQ(file_text(file + ".roto"), "an older broken file") << c.name;
        // With .roto already taken, a broken registro.json must end up as registro.json.roto.1,
        // and a healthy one must produce no such file.
        EXPECT_EQ(fs::exists(file + ".roto.1"), c.broken) << c.name;
        if (c.broken) {
            EXPECT_EQ(file_text(file + ".roto.1"), c.content) << c.name;
        }
        EXPECT_EQ(fs::exists(file), !c.broken) << c.name;
        if (!c.broken) continue;
        // Started empty: the first change writes a fresh file and the broken one stays aside.
        EXPECT_EQ(s->write(kAdvanced, kHotkeys, StoredValue{std::string("S")}), StoreResult::Done) << c.name;
        auto again = platform::make_file_key_store(dir);
        EXPECT_EQ(again->read(kAdvanced, kHotkeys), StoredValue{std::string("S")}) << c.name;
        // Several broken files hold a K with a v, and in the duplicate key case that value would
        // be valid alone. None of it may be salvaged into the fresh file.
        EXPECT_EQ(again->read("K", "v"), std::nullopt) << c.name;
        EXPECT_EQ(file_text(file + ".roto"), "an older broken file") << c.name;
        EXPECT_EQ(file_text(file + ".roto.1"), c.content) << c.name;
    }
}

// Where the store cannot keep anything it says so, and whatever was there stays untouched.
TEST_F(KeyStoreFile, FailuresChangeNothing) {
    {
        SCOPED_TRACE("folder under a regular file");
        std::ofstream(dir + "/plain") << "x";
        // A folder cannot be made beneath a regular file, even by root. Making the store still
        // succeeds, and the failure shows only when a change is tried.
        auto s = platform::make_file_key_store(dir + "/plain/sub");
        EXPECT_EQ(s->read(kKeyboard, kSnip), std::nullopt);
        EXPECT_EQ(s->write(kKeyboard, kSnip, StoredValue{0u}), StoreResult::OpenFailed);
        // Not NotFound: a store that could not be opened cannot tell whether the value exists.
        EXPECT_EQ(s->remove(kKeyboard, kSnip), StoreResult::OpenFailed);
    }
    {
        SCOPED_TRACE("no folder at all");
        auto s = platform::make_file_key_store("");
        EXPECT_EQ(s->read(kKeyboard, kSnip), std::nullopt);
        EXPECT_EQ(s->write(kKeyboard, kSnip, StoredValue{0u}), StoreResult::OpenFailed);
    }
    {
        SCOPED_TRACE("the file cannot be read");
        // A folder at the file's name cannot be read as a file, and having an entry inside, it
        // cannot be replaced by a rename either. Content that cannot be read is not treated as
        // broken, so nothing is set aside.
        fs::create_directories(file + "/inside");
        auto s = platform::make_file_key_store(dir);
        EXPECT_EQ(s->read(kKeyboard, kSnip), std::nullopt);
        EXPECT_EQ(s->write(kKeyboard, kSnip, StoredValue{0u}), StoreResult::OpenFailed);
        EXPECT_TRUE(fs::exists(file + "/inside"));
        EXPECT_FALSE(fs::exists(file + ".roto"));
        fs::remove_all(file);
    }
    {
        SCOPED_TRACE("the file cannot be replaced");
        auto s = platform::make_file_key_store(dir);
        ASSERT_EQ(s->write(kKeyboard, kSnip, StoredValue{1u}), StoreResult::Done);
        ASSERT_EQ(s->write(kAdvanced, kHotkeys, StoredValue{std::string("A")}), StoreResult::Done);
        const std::string before = file_text(file);
        fs::permissions(file, fs::perms::owner_read);  // refused by its mode, root included
        EXPECT_EQ(s->write(kKeyboard, kSnip, StoredValue{0u}), StoreResult::WriteFailed);
        EXPECT_EQ(s->remove(kAdvanced, kHotkeys), StoreResult::WriteFailed);
        // The same store object is asked, so this shows its memory after the two refused changes:
        // still 1 and not 0, and the removed name still there.
        EXPECT_EQ(s->read(kKeyboard, kSnip), StoredValue{1u});
        EXPECT_EQ(s->read(kAdvanced, kHotkeys), StoredValue{std::string("A")});
        EXPECT_EQ(file_text(file), before);
        // Writing is allowed again, so the next refusal can come only from the text.
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        // Not UTF-8: the JSON file cannot hold it as it is.
        EXPECT_EQ(s->write(kAdvanced, kHotkeys, StoredValue{std::string("\xff")}), StoreResult::WriteFailed);
        EXPECT_EQ(s->read(kAdvanced, kHotkeys), StoredValue{std::string("A")});
        EXPECT_EQ(file_text(file), before);
    }
}

// What another process may put at the store's name is neither followed, waited on nor read
// without end: the store reads as empty, refuses changes, and leaves the entry as it found it.
TEST_F(KeyStoreFile, PlantedEntriesAreNeitherFollowedNorWaitedOn) {
    // A valid store holding 1, so a read that gets through a link or past the size cap shows up as
    // a value instead of nullopt.
    const std::string good = R"({"Control Panel\\Keyboard":{"PrintScreenKeyForSnippingEnabled":{"dword":1}}})";
    struct Case {
        const char* name;
        std::function<bool()> plant;  // false: cannot be made here
    } cases[] = {
        {"FIFO", [&] { return ::mkfifo(file.c_str(), 0600) == 0; }},
        {"link to a good store",
         [&] {
             std::ofstream(dir + "/elsewhere.json") << good;
             fs::create_symlink(dir + "/elsewhere.json", file);
             return true;
         }},
        {"link to /dev/zero",
         [&] {
             fs::create_symlink("/dev/zero", file);
             return true;
         }},
        {"a character device like /dev/zero", [&] { return ::mknod(file.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0; }},
        {"a good store past the size cap", [&] {
             // Spaces after the object are still valid JSON, so only the size can have this
             // refused: it exceeds the cap by exactly the length of `good`.
             put_file(good + std::string(kSmallFileCap, ' '));
             return true;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directory(dir);
        if (!c.plant()) {
            std::printf("%s: cannot be made here (not root?), skipped\n", c.name);
            continue;
        }
        // lstat describes the entry itself. With stat, the two link cases would compare the
        // targets and miss a replaced link.
        struct stat before{};
        ASSERT_EQ(::lstat(file.c_str(), &before), 0);
        // Opening a FIFO to read can wait for a writer forever, and /dev/zero has no end, so the
        // store runs in a child with a limit. The child answers by number: 142 is 128 + 14, the
        // alarm signal.
        const int got = fakes::run_in_bounded_child([&] {
            auto s = platform::make_file_key_store(dir);
            if (s->read(kKeyboard, kSnip) != std::nullopt) return 1;
            if (s->write(kAdvanced, kHotkeys, StoredValue{std::string("S")}) != StoreResult::OpenFailed) return 2;
            return 0;
        });
        EXPECT_EQ(got, 0) << "1: read through it, 2: a change went through, 254: threw, 128+: a signal (142: it hung)";
        struct stat after{};
        ASSERT_EQ(::lstat(file.c_str(), &after), 0);
        // A file renamed over the entry would bring another inode, and writing into it could
        // change the size, so the three together show it was left alone.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_FALSE(fs::exists(file + ".roto"));
        // Only the case with a link to a good store makes this file. A write that followed the
        // link would have changed it.
        if (fs::exists(dir + "/elsewhere.json")) {
            EXPECT_EQ(file_text(dir + "/elsewhere.json"), good);
        }
    }
}
