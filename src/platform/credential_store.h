// The user's credential store: small secrets kept by the desktop's keyring under a target
// name, never in a file of ours. The sign-in keeps its refresh token here.
//
// Every call may wait on the keyring service, and on a locked keyring for the user to answer
// its unlock prompt, so callers run it on a worker thread (the blocking pool, the restore
// thread), never on the main thread: there it fails at once rather than freeze the windows.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/app_error.h"

namespace glimmora::platform {

// The one error every credential call answers, whatever went wrong: the account pages turn
// it into their own text, and no detail of the keyring's (which may quote a secret) leaves it.
inline constexpr const char* kCredentialStorageError = "auth_storage";

inline AppError credential_storage_error() { return AppError::msg(kCredentialStorageError); }

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The bytes stored under `target`, exactly as written; none when nothing is stored there.
    virtual Res<std::optional<std::vector<std::uint8_t>>> read(const std::string& target) = 0;
    // Stores `bytes` under `target`, replacing what was stored there. A failed write leaves the
    // earlier value in place.
    virtual VoidRes write(const std::string& target, const std::vector<std::uint8_t>& bytes) = 0;
    // Removes what is stored under `target`; nothing stored there counts as removed.
    virtual VoidRes remove(const std::string& target) = 0;
};

// The store in force: the desktop keyring unless another was installed.
CredentialStore& credential_store();
// Replaces the store in force (tests install fakes).
void install_credential_store(std::shared_ptr<CredentialStore> s);
// The desktop keyring over the Secret Service (the default collection). A call still waiting
// after `give_up_after` (an unanswered unlock prompt, a service that does not answer) is
// cancelled and fails.
std::shared_ptr<CredentialStore> make_linux_credential_store(
    std::chrono::milliseconds give_up_after = std::chrono::seconds(120));

}  // namespace glimmora::platform
