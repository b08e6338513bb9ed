// The update service over HTTPS: whether a newer release is on offer, and its package.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/config_record.h"
#include "updates/release.h"
#include "util/app_error.h"

namespace glimmora {

struct TransportSettings {
    std::optional<std::string> ca_file;  // roots to trust instead of the system's
    std::chrono::milliseconds connect_timeout{30'000};
    std::chrono::milliseconds check_timeout{60'000};
    std::chrono::milliseconds download_timeout{3'600'000};
    // A download slower than this for that long is given up.
    long min_bytes_per_second = 1024;
    std::chrono::seconds slow_for{60};
    std::uint64_t max_answer = 64 * 1024;
    std::uint64_t max_package = 268'435'456;
};

inline constexpr char kCheckFailed[] = "无法检查软件更新，现有功能仍可使用";
inline constexpr char kDownloadFailed[] = "更新下载或签名验证失败，未安装";

// The address as libcurl's URL parser writes it back (dot segments resolved), or nothing when it
// cannot be parsed. The same text is checked, stored and fetched, so a path cannot mean one
// thing to the check and another to the download.
std::optional<std::string> normalised_url(std::string_view text);

// Whether the service may send the package from `url`: https, the endpoint's own host, and a
// path under /v1/updates/artifacts/.
bool download_address_allowed(std::string_view url, std::string_view endpoint);

// GET of the endpoint (https only). 204: nothing newer. 200: an offer whose version is above
// `current`. Anything else fails with kCheckFailed.
Res<std::optional<OfferedRelease>> fetch_update_offer(const TransportSettings& settings, const std::string& endpoint,
                                                    const SemVer& current);

// The whole package at `url` (https only, 2xx only, at most `max_package` bytes); anything else
// fails with kDownloadFailed.
Res<std::string> download_update_package(const TransportSettings& settings, const std::string& url);

}  // namespace glimmora
