// The per-user values the program keeps beside its settings (the key takeovers' system
// values, the install location): typed values under a key path and a value name. On Linux
// they live in one JSON file of ours in the app data folder, loaded once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace glimmora::platform {

using StoredValue = std::variant<std::uint32_t, std::string>;

enum class StoreResult {
    Done,
    OpenFailed,   // the key cannot be opened for setting values
    WriteFailed,  // the value could not be set or removed
    NotFound,     // (remove only) there was no such value
};

class KeyStore {
public:
    virtual ~KeyStore() = default;
    // None when the key or the value cannot be read.
    virtual std::optional<StoredValue> read(const std::string& key, const std::string& name) = 0;
    // A failed write or removal leaves the value as it was.
    virtual StoreResult write(const std::string& key, const std::string& name, const StoredValue& value) = 0;
    virtual StoreResult remove(const std::string& key, const std::string& name) = 0;
};

// The store in force: the file store of the app data folder unless another was installed.
KeyStore& key_store();
// Replaces the store in force (start-up keeps the file store; tests install fakes).
void install_key_store(std::shared_ptr<KeyStore> s);
// The file store over `<app_data_dir>/registro.json`. An empty folder name gives a store
// that reads nothing and cannot be opened for setting values.
std::shared_ptr<KeyStore> make_file_key_store(const std::string& app_data_dir);

}  // namespace glimmora::platform
