// The prepared update on disk and in its slot: which files count as the release on offer, the
// caps that keep a planted file from being read, and the slot's poison rules.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "fakes/bounded_child.h"
#include "unit/updates/signing.h"
#include "updates/prepared.h"

using namespace glimmora;
using glimmora::test::base64;
using glimmora::test::read_whole;
using glimmora::test::SigningKey;
using glimmora::test::TempDir;
using glimmora::test::write_whole;

namespace {

const std::string kPackage = "package of 0.2.30 \x00\xff bytes";

// One key and one signed offer serve the whole suite, while GoogleTest builds a new fixture object
// for each test, so `data` and the folder beneath it start out fresh.
class Prepared : public ::testing::Test {
protected:
    // The offer's signature covers `kPackage` alone. A test that wants other bytes accepted has to
    // sign them again and put the new signature in both the offer and the manifest.
    static void SetUpTestSuite() {
        key = std::make_unique<SigningKey>();
        release = OfferedRelease{"0.2.30", base64(key->signature_text(kPackage, "timestamp:1\tversion:0.2.30")),
                                 "https://updates.example/artifacts/glimmora-0.2.30.tar.gz"};
    }
    static void TearDownTestSuite() { key.reset(); }

    std::string folder() const { return prepared_update_dir(data.path()); }
    std::string manifest() const { return folder() + "/manifest.json"; }
    std::string package() const { return folder() + "/package.bin"; }
    // Built on each call because the key exists only between SetUpTestSuite and TearDownTestSuite.
    static Json settings() { return Json{{"pubkey", key->pubkey_base64()}}; }
    // Three outcomes matter to the tests below: an error, success with no value (nothing prepared
    // for this offer), and success with the package bytes.
    Res<std::optional<std::string>> read() const { return read_prepared_update(folder(), release, settings()); }

    // A package file of `size` bytes that takes no room on disk.
    void sparse_package(off_t size) const {
        // O_TRUNC drops what an earlier write left, so ftruncate grows the file from zero length
        // and the whole of it reads as zero bytes.
        const int fd = ::open(package().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
    }

    static inline std::unique_ptr<SigningKey> key;
    static inline OfferedRelease release;
    TempDir data;
};

}  // namespace

TEST_F(Prepared, WrittenReleaseReadsBackAndManifestIsCompactInOrder) {
    ASSERT_TRUE(write_prepared_update(folder(), release, kPackage).ok());
    // Comparing the whole text pins the member order and the lack of white space, not just the
    // values.
    EXPECT_EQ(read_whole(manifest()), "{\"version\":\"0.2.30\",\"signature\":\"" + release.signature +
                                          "\",\"url\":\"https://updates.example/artifacts/glimmora-0.2.30.tar.gz\"}");
    EXPECT_EQ(read_whole(package()), kPackage);
    struct stat st{};
    ASSERT_EQ(::stat(folder().c_str(), &st), 0);
    // st_mode also carries the file type, so the mask keeps only the permission bits before the
    // comparison.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const auto back = read();
    ASSERT_TRUE(back.ok()) << back.error().display();
    ASSERT_TRUE(back.value().has_value());
    EXPECT_EQ(*back.value(), kPackage);

    // A package that is no longer the signed one is an error, not a silent "nothing".
    write_whole(package(), kPackage + "!");
    // The manifest still matches the offer, so the reader goes on to the package, and the one
    // added byte is caught by the signature check.
    const auto tampered = read();
    ASSERT_FALSE(tampered.ok());
    EXPECT_EQ(tampered.error().display(), "更新签名验证失败，未安装");
    EXPECT_EQ(read_whole(package()), kPackage + "!");  // nothing repaired or deleted
}

// The manifest for 0.2.31 would differ from `before`, so finding the old text proves that a failed
// package write stops before the manifest is replaced. Otherwise a new manifest could end up
// beside an old package.
TEST_F(Prepared, AFailedPackageWriteLeavesTheManifestAlone) {
    ASSERT_TRUE(write_prepared_update(folder(), release, kPackage).ok());
    const std::string before = read_whole(manifest());
    OfferedRelease next = release;
    next.version = "0.2.31";
    // The disk refuses the package (a file size limit stands in for a full disk).
    const int code = fakes::run_in_bounded_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
        // process. The limit is 4096 bytes and the package 65536, so the package cannot fit, while
        // a manifest this short could. The limit is set in the child, which leaves the test
        // process free to write.
        const rlimit small{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &small);
        // The exit code is turned round here: 0 means the write was refused, as wanted.
        return write_prepared_update(folder(), next, std::string(64 * 1024, 'x')).ok() ? 1 : 0;
    });
    EXPECT_EQ(code, 0) << "the package write should have failed";
    EXPECT_EQ(read_whole(manifest()), before);
    // The old package must also survive whole, so the refused bytes may not have been written over
    // it in place.
    EXPECT_EQ(read_whole(package()), kPackage);
}

TEST_F(Prepared, DebrisAtTheFilesNamesIsReplacedNotFollowed) {
    // What another run or a crash may leave at the two names; each would make every later
    // preparation fail for good.
    const TempDir elsewhere;
    // The target of the planted link. If a write followed the link, this text would change.
    const std::string outside = elsewhere.path() + "/kept";
    write_whole(outside, "not ours");
    struct Case {
        const char* name;
        std::function<void(const std::string&)> plant;
    };
    const Case cases[] = {
        {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"folder", [](const std::string& p) {
             // The folder gets a file inside because a directory that is not empty can be neither
             // removed by a plain rmdir nor replaced by renaming a file over it.
             ASSERT_TRUE(std::filesystem::create_directory(p));
             write_whole(p + "/inside", "x");
         }},
        {"link", [&](const std::string& p) { std::filesystem::create_symlink(outside, p); }},
    };
    for (const Case& c : cases) {
        // Three kinds of debris at two names make six rounds, each with debris at one name only.
        for (const std::string& at : {manifest(), package()}) {
            SCOPED_TRACE(std::string(c.name) + " at " + at);
            // The previous round left a finished update here, and mkfifo, create_directory and
            // create_symlink all need a free name.
            std::filesystem::remove_all(folder());
            ASSERT_TRUE(std::filesystem::create_directory(folder()));
            ::chmod(folder().c_str(), 0700);
            c.plant(at);
            // Opening a FIFO for writing blocks while it has no reader, so a write that opened the
            // debris directly would hang. Running it in a child keeps that out of the test
            // process.
            const int code = fakes::run_in_bounded_child(
                [&] { return write_prepared_update(folder(), release, kPackage).ok() ? 0 : 1; });
            ASSERT_EQ(code, 0);
            const auto back = read();
            ASSERT_TRUE(back.ok()) << back.error().display();
            ASSERT_TRUE(back.value().has_value());
            EXPECT_EQ(*back.value(), kPackage);
            EXPECT_EQ(read_whole(outside), "not ours");
        }
    }
}

TEST_F(Prepared, ManifestDecidesWhetherThePackageBelongsToTheOffer) {
    // A well-formed manifest for some other offer is no error, just nothing prepared. A manifest
    // that breaks the expected shape is an error of kind Json.
    enum Want { Bytes, Nothing, JsonError };
    const std::string v = "\"version\":\"0.2.30\"";
    const std::string s = "\"signature\":\"" + release.signature + "\"";
    const std::string u = "\"url\":\"" + release.url + "\"";
    std::string upper_url = release.url;
    // Only the eight letters are replaced and the hyphen stays, so the two addresses differ in one
    // capital letter. That is enough for the package not to belong to the offer.
    upper_url.replace(upper_url.find("glimmora-"), 8, "Glimmora");
    struct Case {
        const char* name;
        // Since an empty string means that the file is removed, the "empty file" case writes a
        // single space instead.
        std::string text;  // empty: no manifest at all
        Want want;
    } cases[] = {
        {"as written", "{" + v + "," + s + "," + u + "}", Bytes},
        {"members in another order, white space around", " \n{" + u + ", " + s + ", " + v + "}\n\t ", Bytes},
        {"unknown member ignored", "{" + v + ",\"channel\":1," + s + "," + u + "}", Bytes},
        {"no manifest", "", Nothing},
        {"url differing in case", "{" + v + "," + s + ",\"url\":\"" + upper_url + "\"}", Nothing},
        {"other version", "{\"version\":\"0.2.29\"," + s + "," + u + "}", Nothing},
        {"other signature", "{" + v + ",\"signature\":\"" + release.signature.substr(1) + "\"," + u + "}", Nothing},
        {"duplicate member", "{" + v + "," + s + "," + u + "," + v + "}", JsonError},
        {"duplicate unknown member", "{" + v + ",\"x\":1,\"x\":2," + s + "," + u + "}", JsonError},
        {"non-string member", "{\"version\":230," + s + "," + u + "}", JsonError},
        {"null member", "{" + v + "," + s + ",\"url\":null}", JsonError},
        {"missing member", "{" + v + "," + s + "}", JsonError},
        {"trailing text", "{" + v + "," + s + "," + u + "} x", JsonError},
        {"two objects", "{" + v + "," + s + "," + u + "}{}", JsonError},
        {"array", "[\"0.2.30\"]", JsonError},
        {"empty file", " ", JsonError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own directory with a valid package in it, so the result depends on the
        // manifest alone and a removed file does not carry over.
        TempDir own;
        const std::string dir = prepared_update_dir(own.path());
        ASSERT_TRUE(write_prepared_update(dir, release, kPackage).ok());
        if (c.text.empty())
            std::filesystem::remove(dir + "/manifest.json");
        else
            write_whole(dir + "/manifest.json", c.text);
        const auto res = read_prepared_update(dir, release, settings());
        switch (c.want) {
        case Bytes:
            ASSERT_TRUE(res.ok()) << res.error().display();
            EXPECT_EQ(res.value(), std::optional<std::string>(kPackage));
            break;
        case Nothing:
            ASSERT_TRUE(res.ok()) << res.error().display();
            EXPECT_FALSE(res.value().has_value());
            break;
        case JsonError:
            ASSERT_FALSE(res.ok());
            EXPECT_EQ(res.error().kind, AppError::Kind::Json);
            break;
        }
    }
}

// Unlike a missing manifest, which reads as nothing prepared, a manifest that matches the offer
// promises a package, so its absence is reported as an error.
TEST_F(Prepared, ManifestWithoutPackageIsAnIoError) {
    ASSERT_TRUE(write_prepared_update(folder(), release, kPackage).ok());
    ASSERT_TRUE(std::filesystem::remove(package()));
    const auto res = read();
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().kind, AppError::Kind::Io);
}

TEST_F(Prepared, ManifestOverItsCapCountsAsAbsent) {
    const std::string json = cached_release_json(release);
    struct Case {
        std::size_t size;
        bool read;
    } cases[] = {{kManifestCap, true}, {kManifestCap + 1, false}};
    // The value is pinned here, so changing the cap means changing this test too.
    ASSERT_EQ(kManifestCap, 16'384u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        ASSERT_TRUE(write_prepared_update(folder(), release, kPackage).ok());
        // White space after the object is allowed, so the padding changes the size and nothing
        // else. The JSON must be shorter than the cap, or the unsigned subtraction would wrap
        // round.
        write_whole(manifest(), json + std::string(c.size - json.size(), ' '));
        ASSERT_EQ(std::filesystem::file_size(manifest()), c.size);
        const auto res = read();
        ASSERT_TRUE(res.ok()) << res.error().display();
        EXPECT_EQ(res.value().has_value(), c.read);
    }
}

TEST_F(Prepared, PackageAtItsCapIsReadAndOneByteMoreIsNot) {
    // 268435456 bytes is 256 MiB (256 * 1024 * 1024).
    ASSERT_EQ(kPackageCap, 268'435'456u);
    // Writing does not check the signature: an empty package is stored under a signature made for
    // `kPackage`. The call is here to create the folder and a matching manifest, and the package
    // is replaced next.
    ASSERT_TRUE(write_prepared_update(folder(), release, "").ok());

    // One byte over: nothing, answered without reading it (the child could not hold it).
    sparse_package(static_cast<off_t>(kPackageCap) + 1);
    const int over = fakes::run_in_bounded_child([&] {
        const auto res = read();
        // An error also gives 1, so only a successful answer with no value passes.
        return res.ok() && !res.value().has_value() ? 0 : 1;
    });
    EXPECT_EQ(over, 0);

    // Exactly at the cap: read and checked like any other package.
    sparse_package(static_cast<off_t>(kPackageCap));
    OfferedRelease big = release;
    // The zero-filled file needs a signature of its own. The manifest is then rewritten to carry
    // it, because a signature that differs from the offer's would read as nothing prepared. For
    // the same reason the call below passes `big` instead of using read().
    big.signature = base64(key->signature_text_of_file(package(), "timestamp:1\tversion:0.2.30"));
    write_whole(manifest(), cached_release_json(big));
    const auto res = read_prepared_update(folder(), big, settings());
    ASSERT_TRUE(res.ok()) << res.error().display();
    ASSERT_TRUE(res.value().has_value());
    EXPECT_EQ(res.value()->size(), kPackageCap);
}

// The slot is shared by the whole process and its poison outlasts a take, so it is reset on both
// sides of each test.
class Slot : public ::testing::Test {
protected:
    void SetUp() override { reset_prepared_update_slot_for_test(); }
    void TearDown() override { reset_prepared_update_slot_for_test(); }
    // Every field carries the version, so a mix-up of two records would show in the values.
    static PreparedUpdate record(const std::string& version) {
        return PreparedUpdate{OfferedRelease{version, "sig-" + version, "https://u/" + version}, "bytes of " + version};
    }
    // A holder whose work fails half-way leaves the slot poisoned.
    static void poison() {
        // The guard is destroyed while the exception unwinds the stack, and that is what marks the
        // slot. The catch runs afterwards and only keeps the exception out of the test.
        try {
            auto guard = lock_prepared_update();
            throw std::runtime_error("holder failed");
        } catch (const std::runtime_error&) {
        }
    }
};

TEST_F(Slot, StoreReplacesTakeEmptiesLookSees) {
    EXPECT_FALSE(prepared_update_held());
    EXPECT_FALSE(take_prepared_update().update.has_value());

    // The slot holds one record: after two stores the take returns 0.2.31, and a further take
    // finds nothing.
    ASSERT_TRUE(store_prepared_update(record("0.2.30")).ok());
    ASSERT_TRUE(store_prepared_update(record("0.2.31")).ok());
    EXPECT_TRUE(prepared_update_held());

    auto taken = take_prepared_update();
    EXPECT_FALSE(taken.poisoned);
    ASSERT_TRUE(taken.update.has_value());
    EXPECT_EQ(taken.update->release.version, "0.2.31");
    EXPECT_EQ(taken.update->bytes, "bytes of 0.2.31");

    EXPECT_FALSE(prepared_update_held());
    EXPECT_FALSE(take_prepared_update().update.has_value());
}

TEST_F(Slot, GuardReleasedNormallyDoesNotPoison) {
    {
        // The block ends the guard's life before the slot is asked again. A record set through
        // slot() counts as held, just like a stored one.
        auto guard = lock_prepared_update();
        EXPECT_FALSE(guard.poisoned());
        guard.slot() = record("0.2.30");
    }
    EXPECT_TRUE(prepared_update_held());
    EXPECT_TRUE(store_prepared_update(record("0.2.31")).ok());
}

TEST_F(Slot, PoisonedSlotRefusesStoreAndCountsAsEmpty) {
    ASSERT_TRUE(store_prepared_update(record("0.2.30")).ok());
    poison();

    // This guard is a temporary, released at the end of the statement, so the calls that follow
    // find the lock free.
    EXPECT_TRUE(lock_prepared_update().poisoned());
    EXPECT_FALSE(prepared_update_held());

    const auto stored = store_prepared_update(record("0.2.31"));
    ASSERT_FALSE(stored.ok());
    EXPECT_EQ(stored.error().kind, AppError::Kind::Msg);
    EXPECT_EQ(stored.error().display(), "无法保存更新状态");

    // The flag is what tells a poisoned slot from one that is merely empty, as neither hands out a
    // record.
    const auto taken = take_prepared_update();
    EXPECT_TRUE(taken.poisoned);
    EXPECT_FALSE(taken.update.has_value());

    // The poison stays: a take does not clear it, and the record that was held is not handed out.
    EXPECT_TRUE(take_prepared_update().poisoned);
    // A guard still reaches the record in a poisoned slot. Finding 0.2.30 there shows that the
    // refused store of 0.2.31 did not overwrite it.
    auto guard = lock_prepared_update();
    ASSERT_TRUE(guard.slot().has_value());
    EXPECT_EQ(guard.slot()->release.version, "0.2.30");
}
