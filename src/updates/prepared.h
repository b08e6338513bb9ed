// The prepared update: a downloaded release kept on disk (package.bin and its manifest.json in
// the prepared-update folder) so that a later run reuses it, and in memory in one process-wide
// slot from which a restart request or the quit handling takes it to install it. Every package
// passes the signature check before it is used.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "updates/release.h"
#include "util/app_error.h"
#include "util/json.h"

namespace glimmora {

// The manifest's record of the package beside it: the release it was downloaded for.
using CachedRelease = OfferedRelease;

struct PreparedUpdate {
    OfferedRelease release;
    std::string bytes;
};

inline constexpr std::size_t kManifestCap = 16'384;
inline constexpr std::size_t kPackageCap = 268'435'456;
inline constexpr const char* kSignatureRefused = "更新签名验证失败，未安装";
inline constexpr const char* kSlotStoreFailed = "无法保存更新状态";

// `app_data_dir`/prepared-update.
std::string prepared_update_dir(const std::string& app_data_dir);

// Compact JSON, members in the order version, signature, url.
std::string cached_release_json(const CachedRelease& release);
// All three members required and strings; a member given twice or text after the object is an
// error (Json); members of other names are ignored.
Res<CachedRelease> parse_cached_release(std::string_view text);

// package.bin first, then manifest.json, each replaced whole; a failed package write leaves the
// manifest as it was. The folder is made private to the user.
VoidRes write_prepared_update(const std::string& folder, const OfferedRelease& release, std::string_view bytes);

// The package bytes when the files in `folder` were written for exactly this release and pass
// the signature check; nothing when they belong to another release, the manifest is missing or
// either file is over its cap; an AppError otherwise. Nothing is deleted or repaired.
// `updater_settings` is the configuration record's `updater` entry.
Res<std::optional<std::string>> read_prepared_update(const std::string& folder, const OfferedRelease& release,
                                                     const Json& updater_settings);

// The package against the `pubkey` of `updater_settings` (Base64 of a minisign public key
// file) and the release's signature, whose trusted comment must name the release's version.
// Every failure is the one Msg kSignatureRefused.
VoidRes verify_prepared_update(const Json& updater_settings, const OfferedRelease& release, std::string_view bytes);

// The slot's guard with its poison mark. A guard left by an exception (the holder's work
// failed half-way) marks the slot poisoned for every later locker.
class PreparedUpdateLock {
public:
    PreparedUpdateLock();
    ~PreparedUpdateLock();
    PreparedUpdateLock(const PreparedUpdateLock&) = delete;
    PreparedUpdateLock& operator=(const PreparedUpdateLock&) = delete;

    bool poisoned() const { return poisoned_; }
    std::optional<PreparedUpdate>& slot();

private:
    std::unique_lock<std::mutex> lock_;
    bool poisoned_;
    int exceptions_at_lock_;
};

PreparedUpdateLock lock_prepared_update();

// Replaces what the slot held; poisoned: the record is dropped and Msg kSlotStoreFailed.
VoidRes store_prepared_update(PreparedUpdate record);

// What a take found. A poisoned slot is left as it is; each caller has its own answer to it.
struct PreparedUpdateTake {
    bool poisoned = false;
    std::optional<PreparedUpdate> update;
};
PreparedUpdateTake take_prepared_update();

// Whether the slot holds a record; a poisoned slot counts as empty.
bool prepared_update_held();

// Empties the slot and clears its poison mark, so each test starts from a fresh process's slot.
void reset_prepared_update_slot_for_test();

}  // namespace glimmora
