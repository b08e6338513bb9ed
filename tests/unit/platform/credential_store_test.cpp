// The credential store on the desktop keyring of the headless session (gnome-keyring,
// unlocked), and the in-memory fake held to the same behaviour. Every case uses targets of its
// own and removes them again.
#include <gtest/gtest.h>
#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/credential_store_fake.h"
#include "platform/credential_store.h"
#include "unit/platform/desktop_session.h"

using namespace glimmora;
using platform::CredentialStore;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The platform tests that use GTK leave this thread owning the main context, as the app's main
// thread does, and the store refuses that thread: the calls run on a worker, as the account
// work runs them on its blocking pool.
template <class F>
auto off_main(F f) {
    return std::async(std::launch::async, std::move(f)).get();
}

std::string unique_target(const std::string& what) {
    static std::atomic<int> counter{0};
    return "Glimmora/Test/" + what + "/" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// Every byte value, NULs and sequences that are no UTF-8 among them, in a scrambled order.
Bytes arbitrary_bytes(std::size_t n, std::uint32_t seed) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        out[i] = i < 256 ? static_cast<std::uint8_t>(i) : static_cast<std::uint8_t>(seed);
    }
    return out;
}

bool is_storage_error(const AppError& e) {
    return e.kind == AppError::Kind::Msg && e.detail == "auth_storage";
}

struct StoreKind {
    const char* name;
    std::function<std::shared_ptr<CredentialStore>()> make;
};
void PrintTo(const StoreKind& k, std::ostream* os) { *os << k.name; }

// What both the keyring and the fake must do, so that tests of the sign-in over the fake hold
// for the keyring too.
class CredentialStoreContract : public ::testing::TestWithParam<StoreKind> {
protected:
    void SetUp() override { store_ = GetParam().make(); }
    void TearDown() override {
        for (const auto& t : targets_) off_main([&] { return store_->remove(t); });
    }
    std::string target(const std::string& what) {
        targets_.push_back(unique_target(what));
        return targets_.back();
    }
    Res<std::optional<Bytes>> read(const std::string& t) {
        return off_main([&] { return store_->read(t); });
    }
    VoidRes write(const std::string& t, const Bytes& b) {
        return off_main([&] { return store_->write(t, b); });
    }
    VoidRes remove(const std::string& t) {
        return off_main([&] { return store_->remove(t); });
    }

    std::shared_ptr<CredentialStore> store_;
    std::vector<std::string> targets_;
};

TEST_P(CredentialStoreContract, WritesReplacesAndRemovesOneTarget) {
    const std::string t = target("cycle");
    auto none = read(t);
    ASSERT_TRUE(none.ok()) << none.error().display();
    EXPECT_FALSE(none.value().has_value());

    // The largest value the sign-in stores, then a shorter one that must leave nothing of the
    // first behind, then an empty one, which is stored as such and is not "nothing stored".
    for (const Bytes& value : {arbitrary_bytes(2560, 0x9e3779b9u), arbitrary_bytes(17, 7u), Bytes{}}) {
        ASSERT_TRUE(write(t, value).ok());
        auto got = read(t);
        ASSERT_TRUE(got.ok()) << got.error().display();
        ASSERT_TRUE(got.value().has_value()) << value.size() << " bytes";
        EXPECT_EQ(*got.value(), value) << value.size() << " bytes";
    }

    // Removing what is already gone succeeds as well.
    for (int i = 0; i < 2; ++i) {
        auto removed = remove(t);
        EXPECT_TRUE(removed.ok()) << "removal " << i + 1 << ": " << removed.error().display();
    }
    auto after = read(t);
    ASSERT_TRUE(after.ok()) << after.error().display();
    EXPECT_FALSE(after.value().has_value());
}

TEST_P(CredentialStoreContract, TargetsAreMatchedWhole) {
    // One target a prefix of the other, as two projects' references might be.
    const std::string a = target("project");
    const std::string b = a + "x";
    targets_.push_back(b);
    const Bytes va = arbitrary_bytes(40, 1u), vb = arbitrary_bytes(41, 2u);
    ASSERT_TRUE(write(a, va).ok());
    auto b_before = read(b);
    ASSERT_TRUE(b_before.ok());
    EXPECT_FALSE(b_before.value().has_value());
    ASSERT_TRUE(write(b, vb).ok());

    ASSERT_TRUE(remove(b).ok());
    auto got_a = read(a);
    ASSERT_TRUE(got_a.ok());
    ASSERT_TRUE(got_a.value().has_value());
    EXPECT_EQ(*got_a.value(), va);
    auto got_b = read(b);
    ASSERT_TRUE(got_b.ok());
    EXPECT_FALSE(got_b.value().has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Stores, CredentialStoreContract,
    ::testing::Values(StoreKind{"Keyring", [] { return platform::make_linux_credential_store(); }},
                      StoreKind{"Fake", [] { return std::make_shared<fakes::FakeCredentialStore>(); }}),
    [](const ::testing::TestParamInfo<StoreKind>& info) { return std::string(info.param.name); });

class KeyringStore : public ::testing::Test {
protected:
    void TearDown() override {
        for (const auto& t : targets_) off_main([&] { return store_->remove(t); });
    }
    std::string target(const std::string& what) {
        targets_.push_back(unique_target(what));
        return targets_.back();
    }

    std::shared_ptr<CredentialStore> store_ = platform::make_linux_credential_store();
    std::vector<std::string> targets_;
};

TEST_F(KeyringStore, OtherProgramsFindTheItemByItsTarget) {
    const std::string t = target("visible");
    const Bytes value = arbitrary_bytes(2560, 0x2545f491u);
    ASSERT_TRUE(off_main([&] { return store_->write(t, value); }).ok());

    const auto looked_up = fakes::run_program({"secret-tool", "lookup", "target", t});
    EXPECT_EQ(looked_up.exit_code, 0);
    EXPECT_EQ(looked_up.out, std::string(value.begin(), value.end()));

    const auto found = fakes::run_program({"secret-tool", "search", "--all", "target", t});
    EXPECT_EQ(found.exit_code, 0);
    EXPECT_NE(found.out.find("label = Glimmora sign-in\n"), std::string::npos) << found.out;
    EXPECT_NE(found.out.find("schema = org.glimmora.Credential"), std::string::npos) << found.out;
}

TEST_F(KeyringStore, RefusesTheMainThread) {
    const std::string t = target("main-thread");
    const Bytes value = arbitrary_bytes(32, 3u);
    ASSERT_TRUE(off_main([&] { return store_->write(t, value); }).ok());

    // This thread owns the default main context for the length of the checks, as the app's
    // main thread does.
    ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
    auto read = store_->read(t);
    auto written = store_->write(t, arbitrary_bytes(32, 4u));
    auto removed = store_->remove(t);
    g_main_context_release(g_main_context_default());

    ASSERT_FALSE(read.ok());
    EXPECT_TRUE(is_storage_error(read.error())) << read.error().display();
    ASSERT_FALSE(written.ok());
    EXPECT_TRUE(is_storage_error(written.error())) << written.error().display();
    ASSERT_FALSE(removed.ok());
    EXPECT_TRUE(is_storage_error(removed.error())) << removed.error().display();

    // None of the refused calls reached the keyring.
    auto kept = off_main([&] { return store_->read(t); });
    ASSERT_TRUE(kept.ok());
    ASSERT_TRUE(kept.value().has_value());
    EXPECT_EQ(*kept.value(), value);
}

// A keyring that cannot be reached. The session bus connection is made once per process and
// kept, so each case runs in a fresh run of this test program with the bus address it needs;
// the child's role is chosen by these variables.
constexpr const char* kChildOp = "GLIMMORA_TEST_CREDENTIAL_OP";
constexpr const char* kChildGiveUpMs = "GLIMMORA_TEST_CREDENTIAL_GIVE_UP_MS";

// Runs one operation in the child and answers whether it failed with the storage error.
bool child_operation_fails_as_storage_error() {
    const std::string op = std::getenv(kChildOp);
    const auto give_up = std::chrono::milliseconds(std::atol(std::getenv(kChildGiveUpMs)));
    auto store = platform::make_linux_credential_store(give_up);
    const std::string t = "Glimmora/Test/unreachable";
    const std::optional<AppError> error = off_main([&]() -> std::optional<AppError> {
        if (op == "read") {
            auto r = store->read(t);
            return r.ok() ? std::nullopt : std::optional<AppError>(r.error());
        }
        auto r = op == "write" ? store->write(t, arbitrary_bytes(64, 5u)) : store->remove(t);
        return r.ok() ? std::nullopt : std::optional<AppError>(r.error());
    });
    if (!error) return false;
    return is_storage_error(*error);
}

// Runs this test alone in a new run of this program with the given bus address; the exit code
// of that run, or none when it was still running at the deadline (it is then killed).
std::optional<int> run_child(const std::string& bus, const std::string& op, std::chrono::milliseconds give_up,
                             std::chrono::seconds deadline) {
    const ::testing::TestInfo* me = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + me->test_suite_name() + "." + me->name();
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0 || entry.rfind("GTEST_", 0) == 0) continue;
        env_text.push_back(entry);
    }
    env_text.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
    env_text.push_back(std::string(kChildOp) + "=" + op);
    env_text.push_back(std::string(kChildGiveUpMs) + "=" + std::to_string(give_up.count()));
    std::vector<char*> envp;
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::vector<char*> argv{self.data(), const_cast<char*>(filter.c_str()), nullptr};

    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    const auto end = std::chrono::steady_clock::now() + deadline;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (done < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() > end) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A bus address whose socket takes connections and never answers, as a hung bus does.
class SilentBus {
public:
    SilentBus() {
        char tmpl[] = "/tmp/glimmora-silent-bus.XXXXXX";
        if (!::mkdtemp(tmpl)) return;
        dir_ = tmpl;
        path_ = dir_ + "/bus";
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
              ::listen(fd_, 16) == 0;
    }
    ~SilentBus() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
        if (!dir_.empty()) ::rmdir(dir_.c_str());
    }
    bool ok() const { return ok_; }
    std::string address() const { return "unix:path=" + path_; }

private:
    std::string dir_, path_;
    int fd_ = -1;
    bool ok_ = false;
};

TEST(KeyringUnreachable, EveryOperationAnswersTheStorageError) {
    if (std::getenv(kChildOp)) {
        EXPECT_TRUE(child_operation_fails_as_storage_error());
        return;
    }
    SilentBus silent;
    ASSERT_TRUE(silent.ok());
    struct Case {
        const char* what;
        std::string bus;
        // No bus fails on its own, long before the store would give up; a bus that never
        // answers is given up on.
        std::chrono::milliseconds give_up;
    };
    const std::vector<Case> cases = {
        {"no bus", "unix:path=/nonexistent", std::chrono::minutes(10)},
        {"silent bus", silent.address(), std::chrono::milliseconds(300)},
    };
    for (const auto& c : cases) {
        for (const char* op : {"read", "write", "remove"}) {
            const auto code = run_child(c.bus, op, c.give_up, std::chrono::seconds(60));
            ASSERT_TRUE(code.has_value()) << c.what << ", " << op << ": still waiting at the deadline";
            EXPECT_EQ(*code, 0) << c.what << ", " << op;
        }
    }
}

}  // namespace
