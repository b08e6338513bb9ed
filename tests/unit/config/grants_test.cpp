/*
 * Pins down which windows may call which plugin operations, by comparing the table from
 * build_access_control() with literal keys, counts and window patterns. The table is built once
 * for the suite and read through a const pointer, so the fixture's tests do not depend on running
 * in a certain order. The first tests look at the data itself: totals, key order and the entries
 * under a key. The admission test then feeds labels and identifiers to shell::admit with that same
 * table, and a last test, which needs no table, exercises shell::LabelPattern on its own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/grants.h"

using namespace glimmora;

namespace {

using Patterns = std::vector<std::string>;

// Order counts as well as content: entries are compared with this vector by ==, so the table has
// to list its windows in the same sequence. Five of the texts are exact labels and four end in
// `*`.
const Patterns kNine = {"collection", "countdown", "editor-*", "main", "ocr-result-*",
                        "overlay-*", "pin-*", "recording", "tray-menu"};

// gtest creates a new fixture object for each test, so the table is held in a static member to
// outlive them.
class GrantTableTest : public ::testing::Test {
protected:
    // Runs once, before the suite's first test. The tests dereference `access` without checking
    // it, so it has to be set here.
    static void SetUpTestSuite() { access = new shell::AccessControl(build_access_control()); }
    static void TearDownTestSuite() {
        delete access;
        // Going back to null leaves no dangling pointer behind, and a repeated run in the same
        // process starts from the same state as the first.
        access = nullptr;
    }
    // The window pattern texts of every entry under `key`, entry by entry.
    static std::vector<Patterns> entries(const std::string& key) {
        std::vector<Patterns> out;
        auto it = access->grants.find(key);
        // An unknown key yields an empty list instead of a failure. It cannot pass for a match,
        // since each expected list in EntriesPerKey holds at least one entry.
        if (it == access->grants.end()) return out;
        for (const shell::Grant& g : it->second) {
            Patterns p;
            for (const auto& w : g.windows) p.push_back(w.text());
            // One inner vector per entry keeps the boundaries visible: three entries of 1, 9 and 1
            // patterns do not compare equal to a single entry of 11.
            out.push_back(p);
        }
        return out;
    }
    static const shell::AccessControl* access;
};
const shell::AccessControl* GrantTableTest::access = nullptr;

}  // namespace

TEST_F(GrantTableTest, Sizes) {
    std::size_t entry_count = 0, patterns = 0;
    for (const auto& [key, grants] : access->grants) {
        entry_count += grants.size();
        for (const shell::Grant& g : grants) {
            patterns += g.windows.size();
            // Entries here may differ only in key and window patterns: a scope, a webview pattern
            // or a cleared local flag on any of them fails the test and prints the key.
            EXPECT_FALSE(g.scope) << key;
            EXPECT_TRUE(g.webviews.empty()) << key;
            EXPECT_TRUE(g.local) << key;
        }
    }
    // The totals follow from the shapes in EntriesPerKey. 113 keys have one entry of nine
    // patterns, which gives 1017. The two event keys add 3 entries and 11 patterns each, the
    // devtools toggle 2 entries and 18 patterns, and three single-window keys 1 and 1 each. That
    // makes 113 + 6 = 119 keys, 113 + 6 + 2 + 3 = 124 entries and 1017 + 22 + 18 + 3 = 1060
    // patterns.
    EXPECT_EQ(access->grants.size(), 119u);
    EXPECT_EQ(entry_count, 124u);
    EXPECT_EQ(patterns, 1060u);
    // The flat list has as many elements as the table has entries, so grouping by key must neither
    // merge nor drop any, not even the two equal entries of the devtools toggle.
    EXPECT_EQ(resolved_grants().size(), 124u);
}

TEST_F(GrantTableTest, KeysAreTheGrantedOperations) {
    // Must stay in byte order, because both comparisons below are order-sensitive. A key that is a
    // prefix of another comes first, as `emit` before `emit_to`. Granting or withdrawing an
    // operation means editing this list and the totals in Sizes.
    const std::vector<std::string> golden = {
    "plugin:app|bundle_type", "plugin:app|identifier", "plugin:app|name", "plugin:app|register_listener",
    "plugin:app|remove_listener", "plugin:app|shell_version", "plugin:app|supports_multiple_windows",
    "plugin:app|version", "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen",
    "plugin:event|unlisten", "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new",
    "plugin:image|rgba", "plugin:image|size", "plugin:menu|append", "plugin:menu|create_default",
    "plugin:menu|get", "plugin:menu|insert", "plugin:menu|is_checked", "plugin:menu|is_enabled",
    "plugin:menu|items", "plugin:menu|new", "plugin:menu|popup", "plugin:menu|prepend", "plugin:menu|remove",
    "plugin:menu|remove_at", "plugin:menu|set_accelerator", "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked", "plugin:menu|set_enabled",
    "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text", "plugin:notification|batch",
    "plugin:notification|cancel", "plugin:notification|check_permissions",
    "plugin:notification|create_channel", "plugin:notification|delete_channel",
    "plugin:notification|get_active", "plugin:notification|get_pending",
    "plugin:notification|is_permission_granted", "plugin:notification|list_channels",
    "plugin:notification|notify", "plugin:notification|permission_state",
    "plugin:notification|register_action_types", "plugin:notification|register_listener",
    "plugin:notification|remove_active", "plugin:notification|request_permission",
    "plugin:notification|show", "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname",
    "plugin:path|is_absolute", "plugin:path|join", "plugin:path|normalize", "plugin:path|resolve",
    "plugin:path|resolve_directory", "plugin:resources|close", "plugin:tray|get_by_id", "plugin:tray|new",
    "plugin:tray|remove_by_id", "plugin:tray|set_icon", "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template", "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click", "plugin:tray|set_temp_dir_path", "plugin:tray|set_title",
    "plugin:tray|set_tooltip", "plugin:tray|set_visible", "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools", "plugin:webview|webview_position",
    "plugin:webview|webview_size", "plugin:window|activity_name", "plugin:window|available_monitors",
    "plugin:window|close", "plugin:window|current_monitor", "plugin:window|cursor_position",
    "plugin:window|destroy", "plugin:window|get_all_windows", "plugin:window|hide",
    "plugin:window|inner_position", "plugin:window|inner_size", "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top", "plugin:window|is_closable", "plugin:window|is_decorated",
    "plugin:window|is_enabled", "plugin:window|is_focused", "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable", "plugin:window|is_maximized", "plugin:window|is_minimizable",
    "plugin:window|is_minimized", "plugin:window|is_resizable", "plugin:window|is_visible",
    "plugin:window|minimize", "plugin:window|monitor_from_point", "plugin:window|outer_position",
    "plugin:window|outer_size", "plugin:window|primary_monitor", "plugin:window|scale_factor",
    "plugin:window|scene_identifier", "plugin:window|set_decorations", "plugin:window|set_focus",
    "plugin:window|set_size", "plugin:window|set_title", "plugin:window|show",
    "plugin:window|start_dragging", "plugin:window|theme", "plugin:window|title",
    "plugin:window|toggle_maximize"
    };
    std::vector<std::string> keys;
    for (const auto& [key, grants] : access->grants) keys.push_back(key);
    // Compares whole vectors, so an extra key, a lost key and a different iteration order of the
    // table all fail.
    EXPECT_EQ(keys, golden);

    // The compiled constant is already in byte order, one run of entries per key.
    std::vector<std::string> runs;
    const auto resolved = resolved_grants();
    for (std::size_t i = 0; i < resolved.size(); ++i) {
        if (i > 0) {
            // Less-or-equal, because a key with several entries repeats: `plugin:event|listen`
            // stands three times in a row.
            EXPECT_LE(resolved[i - 1].key(), resolved[i].key()) << i;
        }
        // Takes a key only where it differs from the one before, which reduces 124 elements to 119
        // runs. The test for i == 0 comes first so that resolved[i - 1] is never read before the
        // start.
        if (i == 0 || resolved[i].key() != resolved[i - 1].key()) runs.emplace_back(resolved[i].key());
    }
    EXPECT_EQ(runs, golden);
}

TEST_F(GrantTableTest, EntriesPerKey) {
    // The six keys whose entries are not simply one list of nine. Entry order is part of the
    // expectation: for listen and unlisten the nine stand between the two popups. The loop below
    // walks the table and not this list, so the presence of these keys is held by the golden list
    // above.
    const std::pair<const char*, std::vector<Patterns>> special[] = {
        {"plugin:event|listen", {{"completion-toast"}, kNine, {"submission-feedback"}}},
        {"plugin:event|unlisten", {{"completion-toast"}, kNine, {"submission-feedback"}}},
        {"plugin:webview|internal_toggle_devtools", {kNine, kNine}},
        {"plugin:window|set_decorations", {{"main"}}},
        {"plugin:window|toggle_maximize", {{"main"}}},
        {"plugin:window|set_size", {{"recording"}}},
    };
    // `ordinary` counts keys outside `special`; `reached_by_nine` counts keys with at least one
    // entry equal to kNine, whether special or not.
    std::size_t ordinary = 0, reached_by_nine = 0;
    for (const auto& [key, grants] : access->grants) {
        const auto got = entries(key);
        bool listed = false;
        for (const auto& [k, want] : special)
            if (key == k) {
                listed = true;
                EXPECT_EQ(got, want) << key;
            }
        if (!listed) {
            // Exactly one entry is required, so a second entry on an ordinary key fails even if it
            // repeats the same nine windows.
            EXPECT_EQ(got, std::vector<Patterns>{kNine}) << key;
            ++ordinary;
        }
        for (const auto& e : got) {
            if (e == kNine) {
                ++reached_by_nine;
                // Counts the key once, however many of its entries match. The devtools toggle has
                // two equal entries and would otherwise raise the total to 117.
                break;
            }
        }
    }
    EXPECT_EQ(ordinary, 113u);
    // The 113 ordinary keys plus listen, unlisten and the devtools toggle. The other three special
    // keys name a single window each.
    EXPECT_EQ(reached_by_nine, 116u);
}

TEST_F(GrantTableTest, NoWindowReachesDialogShortcutOrUpdater) {
    // rfind with position 0 can match only at the start of the key, so this is a prefix test. The
    // closing `|` makes the family name compare whole.
    for (const auto& [key, grants] : access->grants)
        for (const char* family : {"plugin:dialog|", "plugin:global-shortcut|", "plugin:updater|"})
            EXPECT_NE(key.rfind(family, 0), 0u) << key;
}

TEST_F(GrantTableTest, CapabilitiesNameOnlyAllowPermissions) {
    // A fatal check on the count, so the loop below cannot pass merely because the list is empty.
    ASSERT_EQ(capabilities().size(), 5u);
    for (const Capability& cap : capabilities())
        for (std::string_view reference : cap.permissions)
            EXPECT_EQ(reference.find(":deny-"), std::string_view::npos) << cap.name << " " << reference;
}

// Every page call goes through the shell's gate with the product's table.
TEST_F(GrantTableTest, Admission) {
    using A = shell::Admission;
    // Each row is one call: window label, identifier, whether the page is the program's own, and
    // the expected verdict. Rows come in contrasting pairs where a rule has an edge, such as
    // set_size for `recording` and for `main`.
    const struct Case {
        const char* label;
        const char* identifier;
        // When false, the call is refused whatever the table says: `main` may hide its window from
        // its own page but not from a foreign one.
        bool own_page;
        // Builtin stands for an operation the table grants to that label. Command is expected for
        // get_settings even from `settings`, a label that no pattern covers, so that verdict does
        // not depend on a grant.
        A want;
    } cases[] = {
        // A family's bare prefix is one of its labels.
        {"editor-", "plugin:window|set_title", true, A::Builtin},
        {"overlay-", "plugin:event|emit", true, A::Builtin},
        {"pin-", "plugin:window|close", true, A::Builtin},
        {"ocr-result-", "plugin:window|set_focus", true, A::Builtin},
        {"overlay-12", "plugin:window|set_focus", true, A::Builtin},
        {"tray-menu", "plugin:window|hide", true, A::Builtin},
        {"collection", "plugin:window|start_dragging", true, A::Builtin},
        {"countdown", "plugin:event|listen", true, A::Builtin},
        {"main", "plugin:event|listen", true, A::Builtin},  // the middle entry alone
        {"main", "plugin:notification|notify", true, A::Builtin},
        {"main", "plugin:window|internal_toggle_maximize", true, A::Builtin},
        // Labels compare whole and case-sensitively.
        {"Main", "plugin:window|hide", true, A::Refused},
        {"settings", "plugin:event|listen", true, A::Refused},
        {"settings", "plugin:window|hide", true, A::Refused},
        {"xmain", "plugin:window|hide", true, A::Refused},
        {"main2", "plugin:window|hide", true, A::Refused},
        // The popups listen and unlisten, nothing else.
        {"completion-toast", "plugin:event|listen", true, A::Builtin},
        {"completion-toast", "plugin:event|unlisten", true, A::Builtin},
        {"completion-toast", "plugin:event|emit", true, A::Refused},
        {"completion-toast", "plugin:window|close", true, A::Refused},
        {"submission-feedback", "plugin:event|listen", true, A::Builtin},
        {"submission-feedback", "plugin:event|unlisten", true, A::Builtin},
        {"submission-feedback", "plugin:event|emit", true, A::Refused},
        // Operations granted to one window.
        {"recording", "plugin:window|set_size", true, A::Builtin},
        {"main", "plugin:window|set_size", true, A::Refused},
        {"editor-1", "plugin:window|set_size", true, A::Refused},
        {"main", "plugin:window|set_decorations", true, A::Builtin},
        {"main", "plugin:window|toggle_maximize", true, A::Builtin},
        {"editor-1", "plugin:window|set_decorations", true, A::Refused},
        {"editor-1", "plugin:window|toggle_maximize", true, A::Refused},
        {"recording", "plugin:window|toggle_maximize", true, A::Refused},
        // The devtools toggle, listed twice, behaves as once.
        {"editor-7", "plugin:webview|internal_toggle_devtools", true, A::Builtin},
        {"completion-toast", "plugin:webview|internal_toggle_devtools", true, A::Refused},
        {"main", "plugin:window|hidex", true, A::Refused},
        // The program's own commands: not in the table; a foreign page gets nothing at all.
        {"main", "get_settings", true, A::Command},
        {"settings", "get_settings", true, A::Command},
        {"main", "get_settings", false, A::Refused},
        {"main", "plugin:window|hide", false, A::Refused},
        {"overlay-0", "plugin:event|listen", false, A::Refused},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shell::admit(*access, c.label, c.identifier, c.own_page), c.want)
            << c.label << " " << c.identifier << " own " << c.own_page;
        if (c.want == A::Refused) {
            // The text names the identifier but not the window. It has the same form for a granted
            // operation called from the wrong window, an unknown operation and a foreign page.
            EXPECT_EQ(shell::refusal_text(*access, c.identifier),
                      std::string("Command ") + c.identifier + " not allowed by ACL");
        }
    }

    // One label for each of the nine shared patterns plus the two popups, so every window pattern
    // that occurs in the table is tried.
    const char* labels[] = {"main", "overlay-0", "countdown", "tray-menu", "completion-toast", "submission-feedback",
                            "editor-1", "pin-1", "ocr-result-x", "collection", "recording"};
    // None of these is a key in the table. Some belong to families that do have grants, such as
    // `plugin:window|center`, which shows that a family is not granted as a whole.
    const char* nowhere[] = {"plugin:dialog|open", "plugin:dialog|message", "plugin:updater|check",
                             "plugin:global-shortcut|register", "plugin:window|center",
                             "plugin:window|set_position", "plugin:webview|create_webview", "plugin:foo|bar"};
    // All 88 pairs use an own page, so the refusal comes from the missing grant and not from the
    // page's origin. Unlike get_settings, an unlisted `plugin:` identifier is not passed on as a
    // Command.
    for (const char* label : labels)
        for (const char* id : nowhere) EXPECT_EQ(shell::admit(*access, label, id, true), A::Refused) << label << " " << id;
}

TEST(LabelPattern, Matching) {
    // A `*` stands for any run of characters, including none, and the pattern must cover the label
    // from end to end. For `a*b*c` and `a-xb-yc` the stars take `-x` and `-y`; `abcx` fails
    // because nothing covers the last character. `ab*ba` needs at least four characters, so `aba`
    // is too short.
    const struct {
        const char* pattern;
        const char* label;
        bool matches;
    } cases[] = {
        {"main", "main", true},
        {"main", "main-2", false},     // whole label
        {"main", "Main", false},       // case
        {"editor-*", "editor-", true},  // empty run
        {"editor-*", "editor-abc", true},
        {"editor-*", "Editor-1", false},
        {"editor-*", "my-editor-1", false},
        {"*", "", true},
        {"a*b*c", "abc", true},
        {"a*b*c", "a-xb-yc", true},
        {"a*b*c", "acb", false},
        {"a*b*c", "abcx", false},
        {"*-*", "-", true},
        {"ab*ba", "aba", false},  // the two literal runs may not overlap
    };
    for (const auto& c : cases) {
        auto p = shell::LabelPattern::parse(c.pattern);
        // Fatal, since value() is read on the next lines.
        ASSERT_TRUE(p) << c.pattern;
        EXPECT_EQ(p.value().matches(c.label), c.matches) << c.pattern << " vs " << c.label;
        // text() has to return the pattern unchanged; the fixture's entries() relies on that to
        // compare entries with literals.
        EXPECT_EQ(p.value().text(), c.pattern);
    }
    // `*` is the only special character accepted. An empty pattern, `?`, brackets, braces and a
    // backslash are refused at parse time instead of being taken literally, so a star cannot be
    // escaped either.
    for (const char* bad : {"", "pin-?", "pin-[0-9]", "a]", "{a}", "a\\*"})
        EXPECT_FALSE(shell::LabelPattern::parse(bad)) << bad;
}
