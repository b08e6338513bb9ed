/*
 * Keeps a downloaded release in two places: as two files on disk and in one process-wide memory
 * slot. On disk, the package is written before its manifest, and reading goes the other way: the
 * manifest must match the wanted release before the package is loaded and its signature checked.
 * In memory, storing, taking and asking go through a guard that holds the mutex and marks the slot
 * poisoned when an exception unwinds past it.
 */
#include "updates/prepared.h"

#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>
#include <variant>

#include "updates/minisign.h"
#include "util/files.h"

namespace glimmora {

namespace {

// The leading slash joins the name to a folder given without one at its end.
constexpr const char* kPackageName = "/package.bin";
constexpr const char* kManifestName = "/manifest.json";

// `mutex` guards both other fields; the poison mark lives here so that it outlasts the guard that
// set it.
struct Slot {
    std::mutex mutex;
    bool poisoned = false;
    std::optional<PreparedUpdate> content;
};

Slot& slot_state() {
    static Slot slot;
    return slot;
}

Res<std::string> string_member(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return AppError::json(std::string("missing field `") + key + "`");
    if (!it->is_string()) return AppError::json("invalid type: " + describe_json(*it) + ", expected a string");
    return it->get<std::string>();
}

}  // namespace

std::string prepared_update_dir(const std::string& app_data_dir) { return app_data_dir + "/prepared-update"; }

std::string cached_release_json(const CachedRelease& release) {
    return "{\"version\":" + json_quote(release.version) + ",\"signature\":" + json_quote(release.signature) +
           ",\"url\":" + json_quote(release.url) + "}";
}

// Members are checked in the order version, signature, url and the first bad one is reported, so
// {"url":1} answers that `version` is missing.
Res<CachedRelease> parse_cached_release(std::string_view text) {
    auto parsed = parse_json_strict(text);
    if (auto* err = std::get_if<std::string>(&parsed)) return AppError::json(std::move(*err));
    const Json& v = std::get<Json>(parsed);
    if (!v.is_object()) return AppError::json("invalid type: " + describe_json(v) + ", expected struct CachedRelease");
    auto version = string_member(v, "version");
    if (!version) return version.error();
    auto signature = string_member(v, "signature");
    if (!signature) return signature.error();
    auto url = string_member(v, "url");
    if (!url) return url.error();
    return CachedRelease{std::move(version).value(), std::move(signature).value(), std::move(url).value()};
}

namespace {

// The folder is the program's own and private, so an entry at one of its names that is not a
// plain file (a FIFO, a socket, a link, a folder) is debris; the atomic write refuses to replace
// such an entry, so left there it would fail every later preparation.
VoidRes clear_non_file(const std::string& path) {
    // lstat looks at the entry itself; stat would follow a link to a plain file and let the link
    // pass.
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? VoidRes(Ok{}) : io_error_from_errno(errno);
    if (S_ISREG(st.st_mode)) return Ok{};
    std::error_code ec;
    std::filesystem::remove_all(path, ec);  // never follows a link: a link itself is removed
    if (ec) return io_error_from_errno(ec.value());
    return Ok{};
}

}  // namespace

VoidRes write_prepared_update(const std::string& folder, const OfferedRelease& release, std::string_view bytes) {
    if (auto made = ensure_private_dir(folder); !made) return made;
    // Both names are cleared before either is written, so an entry that can't be removed stops the
    // call while the old package is still in place.
    for (const char* name : {kPackageName, kManifestName})
        if (auto cleared = clear_non_file(folder + name); !cleared) return cleared;
    // Stopping between the two writes leaves the new package beside an older manifest. The reader
    // then finds another release named there, or, for the same release, still checks the signature
    // over the bytes.
    if (auto written = write_file_atomic(folder + kPackageName, bytes); !written) return written;
    return write_file_atomic(folder + kManifestName, cached_release_json(release));
}

Res<std::optional<std::string>> read_prepared_update(const std::string& folder, const OfferedRelease& release,
                                                     const Json& updater_settings) {
    using Answer = std::optional<std::string>;
    auto manifest = read_small_file(folder + kManifestName, kManifestCap);
    if (const int* err = std::get_if<int>(&manifest)) {
        // A missing manifest means nothing was prepared. For the package further down ENOENT is an
        // error instead, since a matching manifest says it should be there.
        if (*err == ENOENT || *err == EFBIG) return Answer{};
        return io_error_from_errno(*err);
    }
    auto cached = parse_cached_release(std::get<std::string>(manifest));
    if (!cached) return cached.error();
    if (!(cached.value() == release)) return Answer{};
    // The size is looked at before anything is read, so an oversized package costs nothing.
    auto package = read_small_file(folder + kPackageName, kPackageCap);
    if (const int* err = std::get_if<int>(&package)) {
        if (*err == EFBIG) return Answer{};
        return io_error_from_errno(*err);
    }
    std::string& bytes = std::get<std::string>(package);
    if (auto verified = verify_prepared_update(updater_settings, release, bytes); !verified) return verified.error();
    return Answer{std::move(bytes)};
}

VoidRes verify_prepared_update(const Json& updater_settings, const OfferedRelease& release, std::string_view bytes) {
    // One answer for every step, so the caller can't tell from it which check refused.
    const AppError refused = AppError::msg(kSignatureRefused);
    if (!updater_settings.is_object()) return refused;
    const auto pubkey = updater_settings.find("pubkey");
    if (pubkey == updater_settings.end() || !pubkey->is_string()) return refused;
    // Two layers of Base64: the setting encodes the whole key file, whose second line is Base64
    // again. The release's signature is wrapped the same way.
    const auto key_text = decode_base64_strict(pubkey->get_ref<const std::string&>());
    if (!key_text || !is_valid_utf8(*key_text)) return refused;
    const auto key = decode_minisign_public_key(*key_text);
    if (!key) return refused;
    const auto sig_text = decode_base64_strict(release.signature);
    if (!sig_text || !is_valid_utf8(*sig_text)) return refused;
    const auto sig = decode_minisign_signature(*sig_text);
    if (!sig) return refused;
    if (!minisign_verify(*key, *sig, bytes)) return refused;
    // Comes after the verification, which is what vouches for the comment. It refuses a correctly
    // signed package offered under another version, such as one signed as 1.2.0 and offered as
    // 1.3.0.
    if (!trusted_comment_names_version(sig->trusted_comment, release.version)) return refused;
    return Ok{};
}

// The members initialise in declaration order, so the mutex is held before the poison mark is
// read.
PreparedUpdateLock::PreparedUpdateLock()
    : lock_(slot_state().mutex), poisoned_(slot_state().poisoned), exceptions_at_lock_(std::uncaught_exceptions()) {}

PreparedUpdateLock::~PreparedUpdateLock() {
    // Compares counts instead of testing for zero: a guard made while another exception is
    // unwinding starts at 1 and, ending normally, still sees 1. The mark is set under the mutex,
    // as lock_ is released after this body.
    if (std::uncaught_exceptions() > exceptions_at_lock_) slot_state().poisoned = true;
}

// The reference may be used only while this guard lives; afterwards another thread can change the
// slot.
std::optional<PreparedUpdate>& PreparedUpdateLock::slot() { return slot_state().content; }

// Works without a copy or move constructor, because the returned temporary is built directly in
// the caller's object.
PreparedUpdateLock lock_prepared_update() { return PreparedUpdateLock(); }

VoidRes store_prepared_update(PreparedUpdate record) {
    // Declared outside the inner block so that it outlives the guard.
    std::optional<PreparedUpdate> previous;
    {
        PreparedUpdateLock guard = lock_prepared_update();
        if (guard.poisoned()) return AppError::msg(kSlotStoreFailed);
        previous = std::exchange(guard.slot(), std::move(record));
    }
    // What the slot held (up to 256 MiB) is freed after the lock is released.
    return Ok{};
}

PreparedUpdateTake take_prepared_update() {
    PreparedUpdateLock guard = lock_prepared_update();
    if (guard.poisoned()) return {true, std::nullopt};
    // Moves the record out and empties the slot in one locked step, so of two callers racing for
    // it one gets the update and the other an empty answer.
    return {false, std::exchange(guard.slot(), std::nullopt)};
}

// The answer can be outdated once the lock is released, so a later take may still find nothing.
bool prepared_update_held() {
    PreparedUpdateLock guard = lock_prepared_update();
    return !guard.poisoned() && guard.slot().has_value();
}

void reset_prepared_update_slot_for_test() {
    Slot& slot = slot_state();
    // Locks the mutex directly, since the mark has to be cleared in the slot itself; a guard holds
    // just the copy it read when locking.
    std::lock_guard lock(slot.mutex);
    slot.poisoned = false;
    slot.content.reset();
}

}  // namespace glimmora
