// The credential store over the Secret Service (gnome-keyring, KWallet's bridge, KeePassXC):
// one item per target in the default collection, found by our schema and its `target`
// attribute. There is no fallback to a file: without a keyring nothing is stored.
#include "platform/credential_store.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/installed.h"
#include "platform/linux/main_thread.h"
#include "util/log.h"
#include "util/thread.h"

namespace glimmora::platform {

namespace {

constexpr const char* kSchemaName = "org.glimmora.Credential";
constexpr const char* kTargetAttribute = "target";
constexpr const char* kLabel = "Glimmora sign-in";
constexpr const char* kContentType = "application/octet-stream";

const SecretSchema* schema() {
    static const SecretSchema s = [] {
        SecretSchema out{};
        out.name = kSchemaName;
        out.flags = SECRET_SCHEMA_NONE;
        out.attributes[0] = {kTargetAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
        // attributes[1] stays zeroed: it ends the list.
        return out;
    }();
    return &s;
}

// A cancellable that a watchdog thread cancels once `after` has passed, unless the call it
// guards has returned first. The sync calls run their own main loop on the calling thread, so
// the cancel has to come from another thread; GCancellable allows that. A watchdog that cannot
// start or that throws cancels at once: the call fails rather than wait without a bound.
class CancelAfter {
public:
    explicit CancelAfter(std::chrono::milliseconds after) : cancellable_(g_cancellable_new()) {
        auto started = start_named_thread(
            "keyring-wait",
            [this, after] {
                std::unique_lock<std::mutex> lk(mu_);
                if (!cv_.wait_for(lk, after, [this] { return returned_; })) g_cancellable_cancel(cancellable_);
            },
            [this](std::string_view what) { give_up(what); });
        if (started)
            watchdog_ = std::move(started).value();
        else
            give_up(started.error().display());
    }
    ~CancelAfter() {
        {
            std::lock_guard<std::mutex> g(mu_);
            returned_ = true;
        }
        cv_.notify_all();
        if (watchdog_.joinable()) watchdog_.join();
        g_object_unref(cancellable_);
    }
    CancelAfter(const CancelAfter&) = delete;
    CancelAfter& operator=(const CancelAfter&) = delete;

    GCancellable* get() const { return cancellable_; }

private:
    void give_up(std::string_view why) {
        log_line("el almacén de credenciales no puede limitar la espera: " + std::string(why));
        g_cancellable_cancel(cancellable_);
    }

    std::mutex mu_;
    std::condition_variable cv_;
    bool returned_ = false;
    GCancellable* cancellable_;
    std::thread watchdog_;
};

// The error's text may quote what the service was given, so only the fact of the failure is
// kept.
AppError drop(GError* err) {
    g_clear_error(&err);
    return credential_storage_error();
}

class SecretServiceStore final : public CredentialStore {
public:
    explicit SecretServiceStore(std::chrono::milliseconds give_up_after) : give_up_after_(give_up_after) {}

    Res<std::optional<std::vector<std::uint8_t>>> read(const std::string& target) override {
        if (linux_main::on_main_thread()) return credential_storage_error();
        CancelAfter cancel(give_up_after_);
        GError* err = nullptr;
        SecretValue* value = secret_password_lookup_binary_sync(schema(), cancel.get(), &err, kTargetAttribute,
                                                                target.c_str(), nullptr);
        if (err) {
            if (value) secret_value_unref(value);
            return drop(err);
        }
        if (!value) return std::optional<std::vector<std::uint8_t>>{};
        gsize size = 0;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(secret_value_get(value, &size));
        std::vector<std::uint8_t> out(bytes, bytes + size);
        secret_value_unref(value);
        return std::optional<std::vector<std::uint8_t>>(std::move(out));
    }

    VoidRes write(const std::string& target, const std::vector<std::uint8_t>& bytes) override {
        if (linux_main::on_main_thread()) return credential_storage_error();
        // The value copies the bytes into the library's non-pageable memory.
        SecretValue* value = secret_value_new(bytes.empty() ? "" : reinterpret_cast<const gchar*>(bytes.data()),
                                              static_cast<gssize>(bytes.size()), kContentType);
        CancelAfter cancel(give_up_after_);
        GError* err = nullptr;
        const gboolean stored =
            secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, kLabel, value, cancel.get(), &err,
                                              kTargetAttribute, target.c_str(), nullptr);
        secret_value_unref(value);
        if (err) return drop(err);
        if (!stored) return credential_storage_error();
        return Ok{};
    }

    VoidRes remove(const std::string& target) override {
        if (linux_main::on_main_thread()) return credential_storage_error();
        CancelAfter cancel(give_up_after_);
        GError* err = nullptr;
        // FALSE without an error means there was nothing to remove.
        secret_password_clear_sync(schema(), cancel.get(), &err, kTargetAttribute, target.c_str(), nullptr);
        if (err) return drop(err);
        return Ok{};
    }

private:
    std::chrono::milliseconds give_up_after_;
};

detail::Installed<CredentialStore>& slot() {
    static auto* s = new detail::Installed<CredentialStore>;
    return *s;
}

}  // namespace

CredentialStore& credential_store() {
    return slot().get([] { return make_linux_credential_store(); });
}

void install_credential_store(std::shared_ptr<CredentialStore> s) { slot().set(std::move(s)); }

std::shared_ptr<CredentialStore> make_linux_credential_store(std::chrono::milliseconds give_up_after) {
    return std::make_shared<SecretServiceStore>(give_up_after);
}

}  // namespace glimmora::platform
