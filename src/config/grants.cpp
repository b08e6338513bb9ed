/*
 * Expands the capability table at compile time into a constant list of grants sorted by key, then
 * turns that list into the shell's access map at run time. The same walk over the permission
 * references runs twice, first to count the entries and then to fill an array of that size. Each
 * entry carries the index of its capability, and build_access_control uses it to find the window
 * patterns. A bad reference stops compilation, while a bad window pattern throws at run time.
 */
#include "config/grants.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "config/catalogue_data.h"

namespace glimmora {

namespace {

namespace data = catalogue_data;

// The two popups are not listed here, so they receive their event grants and nothing from this
// family.
constexpr std::string_view kAppWindows[] = {
    "collection", "countdown", "editor-*", "main", "ocr-result-*", "overlay-*", "pin-*", "recording", "tray-menu",
};
constexpr std::string_view kAppWindowsGrants[] = {
    "core:default",
    "notification:default",
    "core:window:allow-close",
    "core:window:allow-destroy",
    "core:window:allow-hide",
    "core:window:allow-minimize",
    "core:window:allow-set-focus",
    "core:window:allow-set-title",
    "core:window:allow-show",
    "core:window:allow-start-dragging",
    "core:webview:allow-internal-toggle-devtools",
};
// "main" is also among the application windows; these grants come on top of those.
constexpr std::string_view kMain[] = {"main"};
constexpr std::string_view kMainFrameGrants[] = {
    "core:window:allow-set-decorations",
    "core:window:allow-toggle-maximize",
};
constexpr std::string_view kRecording[] = {"recording"};
constexpr std::string_view kRecordingSizeGrants[] = {"core:window:allow-set-size"};
constexpr std::string_view kCompletionToast[] = {"completion-toast"};
constexpr std::string_view kSubmissionFeedback[] = {"submission-feedback"};
constexpr std::string_view kEventGrants[] = {"core:event:allow-listen", "core:event:allow-unlisten"};

// The order of the capabilities decides the order of the entries under a key that several of
// them reach; the two popups' event grants are kept around the families' entry.
constexpr Capability kCapabilities[] = {
    {"completion-toast-events", kCompletionToast, kEventGrants},
    {"app-windows", kAppWindows, kAppWindowsGrants},
    {"main-window-frame", kMain, kMainFrameGrants},
    {"recording-window-size", kRecording, kRecordingSizeGrants},
    {"submission-feedback-events", kSubmissionFeedback, kEventGrants},
};

// Calls f(command set, operation) for every operation the reference allows: a default set
// stands for its members, the core default set for the default sets it joins.
template <class F>
constexpr void for_each_operation(std::string_view reference, F&& f) {
    // Set names may contain colons, so the last one separates: "core:window:allow-close" is the
    // set "core:window" and the identifier "allow-close".
    const std::size_t colon = reference.rfind(':');
    if (colon == std::string_view::npos) throw std::logic_error("a permission reference without a command set");
    const std::string_view set = reference.substr(0, colon);
    const std::string_view identifier = reference.substr(colon + 1);
    if (identifier != "default") {
        f(set, data::allowed_operation(data::command_set(set), identifier));
    } else if (set == data::kCoreSet) {
        // f receives the member set's name, not the core set's, so the resulting keys name the set
        // that owns the operation.
        for (std::string_view member : data::kCoreDefaultMembers)
            for (std::string_view op : data::command_set(member).defaults) f(member, op);
    } else {
        for (std::string_view op : data::command_set(set).defaults) f(set, op);
    }
}

// The page's name of an operation: the core sets lose their "core:" prefix.
constexpr ResolvedGrant grant_entry(std::string_view set, std::string_view operation, std::size_t capability) {
    // The key is written into a fixed buffer inside the entry, which lets the whole list be a
    // compile-time constant. For the set "core:window" it begins "plugin:window|", for
    // "notification" it begins "plugin:notification|".
    ResolvedGrant g;
    auto put = [&g](std::string_view part) {
        for (char c : part) {
            // Checked before each character, so a key may fill the buffer exactly; one more
            // character stops the compilation.
            if (g.size == g.text.size()) throw std::logic_error("an operation identifier too long for its entry");
            g.text[g.size++] = c;
        }
    };
    constexpr std::string_view core_prefix = "core:";
    put("plugin:");
    put(set.starts_with(core_prefix) ? set.substr(core_prefix.size()) : set);
    put("|");
    put(operation);
    g.capability = capability;
    return g;
}

// An array's size must be known before it can be filled, hence this separate count. It has to
// visit the same references as resolve(), or the array would not match the entries.
consteval std::size_t entry_count() {
    std::size_t n = 0;
    for (const Capability& cap : kCapabilities)
        for (std::string_view reference : cap.permissions)
            for_each_operation(reference, [&n](std::string_view, std::string_view) { ++n; });
    return n;
}

constexpr std::size_t kEntryCount = entry_count();

consteval std::array<ResolvedGrant, kEntryCount> resolve() {
    std::array<ResolvedGrant, kEntryCount> out{};
    std::size_t n = 0;
    for (std::size_t c = 0; c < std::size(kCapabilities); ++c)
        for (std::string_view reference : kCapabilities[c].permissions)
            for_each_operation(reference, [&](std::string_view set, std::string_view op) {
                // c is the position in kCapabilities, and build_access_control relies on that same
                // order.
                out[n++] = grant_entry(set, op, c);
            });
    // Insertion sort: stable, so the entries of one key stay in capability order.
    for (std::size_t i = 1; i < out.size(); ++i) {
        // The strict comparison stops at an equal key, so an entry does not move past an earlier
        // one with the same key.
        const ResolvedGrant moving = out[i];
        std::size_t j = i;
        for (; j > 0 && moving.key() < out[j - 1].key(); --j) out[j] = out[j - 1];
        out[j] = moving;
    }
    return out;
}

constexpr std::array<ResolvedGrant, kEntryCount> kResolved = resolve();

// Equal keys are neighbours after the sort, so counting each change of key, plus the first entry,
// gives the distinct ones.
consteval std::size_t key_count() {
    std::size_t keys = 0;
    for (std::size_t i = 0; i < kResolved.size(); ++i) keys += i == 0 || kResolved[i].key() != kResolved[i - 1].key();
    return keys;
}

// The difference of 5 is the number of entries whose key an earlier entry already has. Changing a
// capability or a default set can alter both numbers, which must then be updated together with it.
static_assert(kEntryCount == 124, "the capabilities grant 124 entries");
static_assert(key_count() == 119, "the capabilities grant 119 operations");

}  // namespace

std::span<const Capability> capabilities() { return kCapabilities; }

std::span<const ResolvedGrant> resolved_grants() { return kResolved; }

shell::AccessControl build_access_control() {
    // Holds one list per capability in table order, so an entry's capability index selects its
    // patterns directly.
    std::vector<std::vector<shell::LabelPattern>> windows;
    for (const Capability& cap : kCapabilities) {
        auto& patterns = windows.emplace_back();
        for (std::string_view text : cap.windows) {
            auto parsed = shell::LabelPattern::parse(text);
            if (!parsed)
                throw std::invalid_argument("capability " + std::string(cap.name) + ": " + parsed.error().message);
            patterns.push_back(std::move(parsed.value()));
        }
    }

    shell::AccessControl access;
    access.refusal_prefix = "Command ";
    access.refusal_suffix = " not allowed by ACL";
    for (const ResolvedGrant& entry : kResolved) {
        shell::Grant grant;
        // Not moved out, because several entries refer to the same capability and need the same
        // patterns.
        grant.windows = windows[entry.capability];
        grant.local = true;
        // The constant is in key order, so every key lands at the end of the map.
        auto it = access.grants.try_emplace(access.grants.end(), std::string(entry.key()));
        // For a repeated key try_emplace returns the existing element, so the grant joins its
        // list, in capability order.
        it->second.push_back(std::move(grant));
    }
    return access;
}

}  // namespace glimmora
