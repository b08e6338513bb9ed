// An in-memory key store whose failures the test sets; installed in place of the file store.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/key_store.h"

namespace glimmora::fakes {

class FakeKeyStore : public platform::KeyStore {
public:
    using StoredValue = platform::StoredValue;
    using StoreResult = platform::StoreResult;

    std::optional<StoredValue> read(const std::string& key, const std::string& name) override {
        std::lock_guard<std::mutex> g(mu_);
        auto it = values_.find({key, name});
        if (it == values_.end()) return std::nullopt;
        return it->second;
    }
    StoreResult write(const std::string& key, const std::string& name, const StoredValue& value) override {
        std::lock_guard<std::mutex> g(mu_);
        ++writes;
        if (fail_open) return StoreResult::OpenFailed;
        if (fail_write) return StoreResult::WriteFailed;
        values_[{key, name}] = value;
        return StoreResult::Done;
    }
    StoreResult remove(const std::string& key, const std::string& name) override {
        std::lock_guard<std::mutex> g(mu_);
        ++removes;
        if (fail_open) return StoreResult::OpenFailed;
        if (fail_write) return StoreResult::WriteFailed;
        return values_.erase({key, name}) ? StoreResult::Done : StoreResult::NotFound;
    }

    // Sets (or, with none, removes) a value the way another program would: not counted.
    void put(const std::string& key, const std::string& name, const std::optional<StoredValue>& v) {
        std::lock_guard<std::mutex> g(mu_);
        if (v) values_[{key, name}] = *v;
        else values_.erase({key, name});
    }
    std::map<std::pair<std::string, std::string>, StoredValue> snapshot() {
        std::lock_guard<std::mutex> g(mu_);
        return values_;
    }
    // open: no key can be opened for setting values (reading still works); write: setting or
    // removing a value fails. Neither changes what is stored.
    void set_failures(bool open, bool write) {
        std::lock_guard<std::mutex> g(mu_);
        fail_open = open;
        fail_write = write;
    }
    // Calls of write and of remove, failed ones included.
    std::pair<int, int> counts() {
        std::lock_guard<std::mutex> g(mu_);
        return {writes, removes};
    }

private:
    std::mutex mu_;
    bool fail_open = false;
    bool fail_write = false;
    int writes = 0;
    int removes = 0;
    std::map<std::pair<std::string, std::string>, StoredValue> values_;
};

// Installs a fresh fake for the test and answers it.
inline std::shared_ptr<FakeKeyStore> install_fake_key_store() {
    auto s = std::make_shared<FakeKeyStore>();
    platform::install_key_store(s);
    return s;
}

}  // namespace glimmora::fakes
