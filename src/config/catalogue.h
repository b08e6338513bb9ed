// The catalogue of the shell's built-in command sets: every permission each set defines and
// its default set. Built once with the configuration record from data compiled into the
// program; the shell only looks things up in it.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glimmora {

// Allows or denies operations of its own command set.
struct Permission {
    std::string identifier;
    std::optional<std::string> description;
    std::vector<std::string> commands_allow;
    std::vector<std::string> commands_deny;
    std::optional<std::vector<nlohmann::json>> scope_allow;
    std::optional<std::vector<nlohmann::json>> scope_deny;
    std::optional<std::vector<std::uint8_t>> platforms;  // one-byte platform tags
    std::optional<std::uint64_t> version;                // non-zero when present
};

// A named group of permissions. Members of a command set's own sets are permission
// identifiers of that set; members of the core default set are "<set>:<set identifier>".
struct PermissionSet {
    std::string identifier;
    std::string description;
    std::vector<std::string> members;
};

struct CommandSetEntry {
    std::optional<PermissionSet> default_set;
    std::map<std::string, Permission, std::less<>> permissions;
    std::map<std::string, PermissionSet, std::less<>> permission_sets;  // further sets
    std::optional<nlohmann::json> global_scope_schema;
};

// Ordered by the command sets' names. Identifiers repeat across sets ("allow-close" is in
// core:resources and core:window), so a permission is always found through its set.
struct Catalogue {
    std::map<std::string, CommandSetEntry, std::less<>> sets;

    const CommandSetEntry* find(std::string_view set) const;
    const Permission* permission(std::string_view set, std::string_view identifier) const;
    // "default" names the set's default set; any other identifier one of its further sets.
    const PermissionSet* permission_set(std::string_view set, std::string_view identifier) const;
};

Catalogue build_catalogue();

}  // namespace glimmora
