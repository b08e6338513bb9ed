// A release the update service offers.
#pragma once

#include <string>

namespace glimmora {

// What the update service offered; the core reads only these three texts.
struct OfferedRelease {
    std::string version;
    // Base64 of the minisign signature file, as the service published it.
    std::string signature;
    // Where its package lies, as normalised when the offer was read (normalised_url).
    std::string url;

    bool operator==(const OfferedRelease&) const = default;
};

}  // namespace glimmora
