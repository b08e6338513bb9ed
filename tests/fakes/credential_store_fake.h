// An in-memory credential store whose failures the test sets; installed in place of the
// desktop keyring.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/credential_store.h"

namespace glimmora::fakes {

class FakeCredentialStore : public platform::CredentialStore {
public:
    using Bytes = std::vector<std::uint8_t>;

    struct Failures {
        bool read = false;    // read answers the storage error
        bool write = false;   // write answers it and stores nothing
        bool remove = false;  // remove answers it and removes nothing
    };
    struct Counts {
        int reads = 0, writes = 0, removes = 0;  // calls, failed ones included
    };

    Res<std::optional<Bytes>> read(const std::string& target) override {
        std::lock_guard<std::mutex> g(mu_);
        ++counts_.reads;
        if (failures_.read) return platform::credential_storage_error();
        auto it = items_.find(target);
        if (it == items_.end()) return std::optional<Bytes>{};
        return std::optional<Bytes>(it->second);
    }
    VoidRes write(const std::string& target, const Bytes& bytes) override {
        std::lock_guard<std::mutex> g(mu_);
        ++counts_.writes;
        if (failures_.write) return platform::credential_storage_error();
        items_[target] = bytes;
        return Ok{};
    }
    VoidRes remove(const std::string& target) override {
        std::lock_guard<std::mutex> g(mu_);
        ++counts_.removes;
        if (failures_.remove) return platform::credential_storage_error();
        items_.erase(target);
        return Ok{};
    }

    // Stores (or, with none, removes) an item the way another program would: not counted and
    // never failing.
    void put(const std::string& target, const std::optional<Bytes>& bytes) {
        std::lock_guard<std::mutex> g(mu_);
        if (bytes) items_[target] = *bytes;
        else items_.erase(target);
    }
    // What is stored under `target`, seen from outside: not counted and never failing.
    std::optional<Bytes> stored(const std::string& target) {
        std::lock_guard<std::mutex> g(mu_);
        auto it = items_.find(target);
        if (it == items_.end()) return std::nullopt;
        return it->second;
    }
    void set_failures(Failures f) {
        std::lock_guard<std::mutex> g(mu_);
        failures_ = f;
    }
    Counts counts() {
        std::lock_guard<std::mutex> g(mu_);
        return counts_;
    }

private:
    std::mutex mu_;
    Failures failures_;
    Counts counts_;
    std::map<std::string, Bytes> items_;
};

// Installs a fresh fake for the test and answers it.
inline std::shared_ptr<FakeCredentialStore> install_fake_credential_store() {
    auto s = std::make_shared<FakeCredentialStore>();
    platform::install_credential_store(s);
    return s;
}

}  // namespace glimmora::fakes
