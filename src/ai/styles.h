// The AI styles: the catalog the service publishes (kept as the bytes it sent, in
// style-catalog.json of the application data folder), its strict reader and validity rules,
// the built-in catalog that stands in when no valid one is stored, and the output ratios.
// Functions that touch the disk take the application data folder (the one settings.json
// lives in); the app core passes its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/app_error.h"

namespace glimmora {

struct Style {
    std::string id;
    std::uint32_t revision = 0;
    // Language code to display name; a std::map keeps the keys in byte order, the order they
    // are written back in.
    std::map<std::string, std::string> name;
    std::string single_profile;
    std::string multi_profile;
    std::string default_ratio;

    bool operator==(const Style&) const = default;
};

struct Catalog {
    std::uint32_t version = 0;
    std::vector<Style> styles;
    std::string client_version;

    bool operator==(const Catalog&) const = default;
};

// A stored or downloaded catalog longer than this is refused.
inline constexpr std::size_t kStyleCatalogCap = 65536;

inline constexpr char kStylesChangedEvent[] = "glimmora://styles-changed";
inline constexpr char kStyleSelectedEvent[] = "glimmora://style-selected";
inline constexpr char kOutputRatioEvent[] = "glimmora://output-ratio";

// A catalog synchronisation that could not reach the service, or that failed unexpectedly.
inline constexpr char kStylesCannotSync[] = "无法同步风格";

// "1:1", "3:4", "4:3", "9:16", "16:9" or "auto", exactly.
bool is_output_ratio(std::string_view ratio);

// The built-in catalog: version 0 and the single style "minimal". Never stored.
Catalog default_catalog();

// Reads a catalog text: unknown members skipped, a member given twice, a missing one, a wrong
// type, or a version or revision that is not an unsigned 32-bit integer is an error (its text
// is the reader's message).
std::variant<Catalog, std::string> read_catalog(std::string_view text);

// The validity rules a stored or downloaded catalog must meet; the built-in one is exempt.
bool validate_catalog(const Catalog& catalog);

// Compact JSON, members in declaration order.
std::string style_catalog_json(const Catalog& catalog);

// style-catalog.json in `data_dir`, creating the folder (and its parents) first.
Res<std::string> style_catalog_path(const std::string& data_dir);

// The catalog in force, read anew on every call: the stored one when it is a regular file of
// at most kStyleCatalogCap bytes holding a valid catalog, else the built-in one. Never fails and
// never changes the file.
Catalog load_style_catalog(const std::string& data_dir);

// The style of the catalog in force whose id is `ai_style`, else the built-in "minimal" (even
// when the catalog in force has a "minimal" of its own).
Style current_style(const std::string& ai_style, const std::string& data_dir);

// Sends a style event to every window; a failure to send is ignored.
void emit_style_event(const std::string& event, const std::string& payload_json);
// Test hook: the style events go to `sink` instead of the windows (an empty one restores them).
void install_style_event_sink(std::function<void(const std::string& event, const std::string& payload_json)> sink);

struct StyleSyncClient {
    std::chrono::milliseconds total_timeout{15000};
};

// Downloads the service's catalog and stores it when it may replace the one in force (see the
// definition for the checks); answers the catalog now in force. Blocking: run it on the pool
// for blocking work. Synchronisations run one at a time, process-wide.
Res<Catalog> sync_style_catalog(const std::string& data_dir, const StyleSyncClient& client = {});

}  // namespace glimmora
