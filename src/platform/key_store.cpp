// The file form, one object per key path, each value tagged with its type:
//   {"Control Panel\\Keyboard": {"PrintScreenKeyForSnippingEnabled": {"dword": 0}}}
// A value is {"dword": <u32>} or {"text": <string>}.
#include "platform/key_store.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <string_view>

#include "config/config_record.h"
#include "platform/installed.h"
#include "platform/platform.h"
#include "util/files.h"
#include "util/json.h"

namespace glimmora::platform {

namespace {

constexpr const char* kFileName = "registro.json";
constexpr const char* kDword = "dword";
constexpr const char* kText = "text";

using Values = std::map<std::string, StoredValue>;
using Keys = std::map<std::string, Values>;

// None when the text is not exactly the file form.
std::optional<Keys> parse_store(std::string_view text) {
    if (!is_valid_utf8(text)) return std::nullopt;
    auto parsed = parse_json_strict(text);
    const Json* root = std::get_if<Json>(&parsed);
    if (!root || !root->is_object()) return std::nullopt;
    Keys keys;
    for (const auto& [key, values] : root->items()) {
        if (!values.is_object()) return std::nullopt;
        Values& out = keys[key];
        for (const auto& [name, typed] : values.items()) {
            if (!typed.is_object() || typed.size() != 1) return std::nullopt;
            if (auto d = typed.find(kDword); d != typed.end()) {
                auto n = json_to_u32(*d);
                if (!std::holds_alternative<std::uint32_t>(n)) return std::nullopt;
                out.emplace(name, std::get<std::uint32_t>(n));
            } else if (auto t = typed.find(kText); t != typed.end() && t->is_string()) {
                out.emplace(name, t->get<std::string>());
            } else {
                return std::nullopt;
            }
        }
        if (out.empty()) keys.erase(key);
    }
    return keys;
}

std::string store_text(const Keys& keys) {
    OrderedJson root = OrderedJson::object();
    for (const auto& [key, values] : keys) {
        OrderedJson obj = OrderedJson::object();
        for (const auto& [name, value] : values) {
            OrderedJson typed = OrderedJson::object();
            if (const auto* n = std::get_if<std::uint32_t>(&value)) typed[kDword] = *n;
            else typed[kText] = std::get<std::string>(value);
            obj[name] = std::move(typed);
        }
        root[key] = std::move(obj);
    }
    return root.dump(2);
}

class FileKeyStore final : public KeyStore {
public:
    explicit FileKeyStore(std::string dir) : dir_(std::move(dir)) {}

    std::optional<StoredValue> read(const std::string& key, const std::string& name) override {
        std::lock_guard<std::mutex> g(mu_);
        if (!ensure_loaded()) return std::nullopt;
        auto k = keys_.find(key);
        if (k == keys_.end()) return std::nullopt;
        auto v = k->second.find(name);
        if (v == k->second.end()) return std::nullopt;
        return v->second;
    }

    StoreResult write(const std::string& key, const std::string& name, const StoredValue& value) override {
        std::lock_guard<std::mutex> g(mu_);
        if (!open_for_setting()) return StoreResult::OpenFailed;
        // The file is JSON text: names and texts that are not UTF-8 cannot be kept as they are.
        const auto* text = std::get_if<std::string>(&value);
        if (!is_valid_utf8(key) || !is_valid_utf8(name) || (text && !is_valid_utf8(*text)))
            return StoreResult::WriteFailed;
        Keys next = keys_;
        next[key][name] = value;
        return commit(std::move(next));
    }

    StoreResult remove(const std::string& key, const std::string& name) override {
        std::lock_guard<std::mutex> g(mu_);
        if (!open_for_setting()) return StoreResult::OpenFailed;
        auto k = keys_.find(key);
        if (k == keys_.end() || !k->second.count(name)) return StoreResult::NotFound;
        Keys next = keys_;
        next[key].erase(name);
        if (next[key].empty()) next.erase(key);
        return commit(std::move(next));
    }

private:
    std::string path() const { return dir_ + "/" + kFileName; }

    // Loads the file on first use. A file that is there but cannot be read keeps the store
    // closed (and is retried on the next use) rather than being replaced by an empty one. So
    // does whatever another process may have put at its name: a link is not followed, a FIFO
    // is not waited on, a device or an oversized file is not read without end.
    bool ensure_loaded() {
        if (loaded_) return true;
        if (dir_.empty()) return false;
        auto content = read_small_file(path());
        if (const int* err = std::get_if<int>(&content)) {
            if (*err != ENOENT) return false;
            keys_.clear();
            loaded_ = true;
            return true;
        }
        auto parsed = parse_store(std::get<std::string>(content));
        if (!parsed) {
            // Kept for the user to inspect, as the settings file is; the store starts empty.
            // Without the move the next write would destroy it, so the store stays closed.
            if (!keep_aside(path())) return false;
            keys_.clear();
        } else {
            keys_ = std::move(*parsed);
        }
        loaded_ = true;
        return true;
    }

    bool open_for_setting() { return ensure_loaded() && create_dirs(dir_).ok(); }

    StoreResult commit(Keys next) {
        if (!write_file_atomic(path(), store_text(next))) return StoreResult::WriteFailed;
        keys_ = std::move(next);
        return StoreResult::Done;
    }

    const std::string dir_;
    std::mutex mu_;
    bool loaded_ = false;
    Keys keys_;
};

detail::Installed<KeyStore>& slot() {
    static auto* s = new detail::Installed<KeyStore>;
    return *s;
}

std::shared_ptr<KeyStore> make_default_store() {
    auto root = current().app_data_root();
    return make_file_key_store(root ? *root + "/" + kIdentifier : std::string());
}

}  // namespace

KeyStore& key_store() { return slot().get(make_default_store); }

void install_key_store(std::shared_ptr<KeyStore> s) { slot().set(std::move(s)); }

std::shared_ptr<KeyStore> make_file_key_store(const std::string& app_data_dir) {
    return std::make_shared<FileKeyStore>(app_data_dir);
}

}  // namespace glimmora::platform
