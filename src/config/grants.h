// Which built-in page operations each family of windows may call. The capabilities are resolved
// into the grant table while the program is compiled; start-up only turns that constant into
// the shell's table, parsing each window pattern once.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "shell/shell.h"

namespace glimmora {

// Window label patterns and the permissions and default sets of the catalogue they are given.
struct Capability {
    std::string_view name;
    std::span<const std::string_view> windows;
    // "<command set>:<permission>", or "<command set>:default" for a default set.
    std::span<const std::string_view> permissions;
};

// One grant entry: the operation identifier ("plugin:window|hide") and the capability that
// reached it.
struct ResolvedGrant {
    std::array<char, 48> text{};
    std::size_t size = 0;
    std::size_t capability = 0;  // index into capabilities()

    constexpr std::string_view key() const { return {text.data(), size}; }
};

std::span<const Capability> capabilities();
// Ordered by key bytes; the entries of one key in the order the capabilities reach it.
std::span<const ResolvedGrant> resolved_grants();

// The shell's table, refusing with "Command <identifier> not allowed by ACL". Throws
// std::invalid_argument when a window pattern does not parse.
shell::AccessControl build_access_control();

}  // namespace glimmora
