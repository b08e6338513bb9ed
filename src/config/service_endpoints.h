// Where the hosted services are: the sign-in service, the AI and credits service and the
// payment provider's checkout host. The values are chosen when the program is built (CMake
// cache values, see README.md); a build without them has sign-in and AI work unconfigured.
#pragma once

#include <string>

namespace glimmora {

struct ServiceEndpoints {
    // The sign-in service's https origin followed by "/auth/v1", without a trailing "/".
    std::string auth_url;
    // The publishable key sent as the `apikey` header.
    std::string auth_key;
    // The project's reference; it also names the stored sign-in in the keyring.
    std::string auth_project;
    // The AI and credits service's https origin.
    std::string ai_url;
    // The payment provider's checkout domain; its "www." form is accepted as well.
    std::string checkout_host;

    // Sign-in needs all three: a key or project without its service would pair one service's
    // stored sign-in with another's requests.
    bool auth_configured() const { return !auth_url.empty() && !auth_key.empty() && !auth_project.empty(); }
};

// The values this program was built with (written by CMake into the build tree).
const ServiceEndpoints& built_service_endpoints();

}  // namespace glimmora
