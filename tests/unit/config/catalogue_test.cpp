/*
 * Compares the built-in permission catalogue with what the program is expected to grant. The
 * catalogue maps a set's name to its permissions and to a default set, which lists members by
 * name. It is built once and then only read by the tests. They fix the counts, the naming rule
 * that ties operations to permissions, the stored order of the defaults, and lookups by set. The
 * core set differs from the others: it has no permissions of its own and its default members point
 * to other sets' defaults.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "config/catalogue.h"

using namespace glimmora;

namespace {

// Operations are spelled with underscores and permission identifiers with hyphens, so
// shell_version belongs to allow-shell-version.
std::string hyphens(std::string s) {
    std::replace(s.begin(), s.end(), '_', '-');
    return s;
}

// The operations a command set's permissions name, in name order.
std::set<std::string> operations_of(const CommandSetEntry& entry) {
    // Allowed and denied names go into one set, so an operation with both an allow and a deny
    // permission counts once.
    std::set<std::string> ops;
    for (const auto& [id, p] : entry.permissions) {
        ops.insert(p.commands_allow.begin(), p.commands_allow.end());
        ops.insert(p.commands_deny.begin(), p.commands_deny.end());
    }
    return ops;
}

// Holds one catalogue for the whole suite. The pointer is to const because the tests share it and
// must not depend on which of them ran before.
class CatalogueTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { catalogue = new Catalogue(build_catalogue()); }
    static void TearDownTestSuite() {
        delete catalogue;
        catalogue = nullptr;
    }
    static const Catalogue* catalogue;
};
const Catalogue* CatalogueTest::catalogue = nullptr;

}  // namespace

// Permissions are normally twice the operations, one allow and one deny each. Dialog is the
// exception: 3 operations give 6, and four further identifiers make it 10. An empty default, as in
// global-shortcut, still has to exist.
TEST_F(CatalogueTest, PerSetCounts) {
    const struct Row {
        const char* set;
        std::size_t operations, permissions, defaults;
    } rows[] = {
        {"core", 0, 0, 9},           {"core:app", 15, 30, 8},      {"core:event", 4, 8, 4},
        {"core:image", 5, 10, 5},    {"core:menu", 22, 44, 22},    {"core:path", 8, 16, 8},
        {"core:resources", 1, 2, 1}, {"core:tray", 12, 24, 12},    {"core:webview", 18, 36, 4},
        {"core:window", 78, 156, 28}, {"dialog", 3, 10, 3},        {"global-shortcut", 5, 10, 0},
        {"notification", 16, 32, 16}, {"updater", 4, 8, 4},
    };
    // The names are compared as a whole because the loop over the rows would not notice a set that
    // is in the catalogue but absent from the table.
    std::vector<std::string> names;
    for (const auto& [name, entry] : catalogue->sets) names.push_back(name);
    std::vector<std::string> expected_names;
    for (const Row& r : rows) expected_names.push_back(r.set);
    EXPECT_EQ(names, expected_names);  // also the map's byte order

    std::size_t ops = 0, perms = 0, defaults = 0;
    for (const Row& r : rows) {
        const CommandSetEntry* e = catalogue->find(r.set);
        ASSERT_NE(e, nullptr) << r.set;
        // The default set is optional and is dereferenced below, so the test has to stop here if
        // it is absent.
        ASSERT_TRUE(e->default_set) << r.set;
        EXPECT_EQ(operations_of(*e).size(), r.operations) << r.set;
        EXPECT_EQ(e->permissions.size(), r.permissions) << r.set;
        EXPECT_EQ(e->default_set->members.size(), r.defaults) << r.set;
        ops += operations_of(*e).size();
        perms += e->permissions.size();
        defaults += e->default_set->members.size();
    }
    EXPECT_EQ(ops, 191u);
    // Twice 191 is 382, and dialog's four extra permissions make 386.
    EXPECT_EQ(perms, 386u);
    EXPECT_EQ(defaults, 124u);
}

TEST_F(CatalogueTest, EveryOperationHasOneAllowAndOneDeny) {
    for (const auto& [set, entry] : catalogue->sets) {
        // Collects the identifiers that follow from an operation's name, so that the second loop
        // can pick out the ones that do not.
        std::set<std::string> ruled;
        for (const std::string& op : operations_of(entry)) {
            const Permission* allow = catalogue->permission(set, "allow-" + hyphens(op));
            const Permission* deny = catalogue->permission(set, "deny-" + hyphens(op));
            ASSERT_NE(allow, nullptr) << set << " " << op;
            ASSERT_NE(deny, nullptr) << set << " " << op;
            // Comparing whole lists shows that the permission names this operation and no other,
            // and the opposite list must be empty.
            EXPECT_EQ(allow->commands_allow, std::vector<std::string>{op}) << set << " " << op;
            EXPECT_TRUE(allow->commands_deny.empty()) << set << " " << op;
            EXPECT_EQ(deny->commands_deny, std::vector<std::string>{op}) << set << " " << op;
            EXPECT_TRUE(deny->commands_allow.empty()) << set << " " << op;
            ruled.insert({allow->identifier, deny->identifier});
        }
        for (const auto& [id, p] : entry.permissions) {
            EXPECT_EQ(p.identifier, id);
            // One name in total over both lists: no permission groups several operations, allows
            // and denies at once, or does nothing.
            EXPECT_EQ(p.commands_allow.size() + p.commands_deny.size(), 1u) << set << " " << id;
            EXPECT_FALSE(p.description || p.scope_allow || p.scope_deny || p.platforms || p.version) << set << " " << id;
            // Only dialog's four stand outside the naming rule.
            if (!ruled.count(id)) {
                // There is no operation called ask, for instance, so allow-ask is never put into
                // the ruled set and lands here.
                EXPECT_EQ(set, "dialog") << id;
            }
        }
        EXPECT_EQ(entry.default_set->identifier, "default") << set;
        EXPECT_EQ(entry.default_set->description, "") << set;
        EXPECT_TRUE(entry.permission_sets.empty()) << set;
        EXPECT_FALSE(entry.global_scope_schema) << set;
    }
}

// Four dialog permissions have names of their own but rule the message operation. Granting
// allow-ask therefore grants message, and denying either one denies message as well.
TEST_F(CatalogueTest, DialogAskAndConfirmAreMessage) {
    const struct {
        const char* id;
        bool allows;
    } extras[] = {{"allow-ask", true}, {"allow-confirm", true}, {"deny-ask", false}, {"deny-confirm", false}};
    for (const auto& x : extras) {
        const Permission* p = catalogue->permission("dialog", x.id);
        ASSERT_NE(p, nullptr) << x.id;
        // The flag picks the list that must hold the name; the next line takes the other list,
        // which must be empty.
        EXPECT_EQ(x.allows ? p->commands_allow : p->commands_deny, std::vector<std::string>{"message"}) << x.id;
        EXPECT_TRUE((x.allows ? p->commands_deny : p->commands_allow).empty()) << x.id;
    }
    // The extra identifiers add no operation, so the set still has three.
    EXPECT_EQ(operations_of(*catalogue->find("dialog")), (std::set<std::string>{"message", "open", "save"}));
}

TEST_F(CatalogueTest, DefaultMembersInStoredOrder) {
    // The lists are compared as vectors, so a member in another position fails just as a missing
    // one does. Core's members carry the full name of a set followed by :default, while the others
    // name permissions within their own set.
    const std::pair<const char*, std::vector<std::string>> golden[] = {
    {"core",
     {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
      "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
      "core:tray:default"}},
    {"core:app",
     {"allow-version", "allow-name", "allow-shell-version", "allow-identifier", "allow-bundle-type",
      "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}},
    {"core:event",
     {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
    {"core:image",
     {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
    {"core:menu",
     {"allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove", "allow-remove-at",
      "allow-items", "allow-get", "allow-popup", "allow-create-default", "allow-set-as-app-menu",
      "allow-set-as-window-menu", "allow-text", "allow-set-text", "allow-is-enabled",
      "allow-set-enabled", "allow-set-accelerator", "allow-set-as-windows-menu-for-nsapp",
      "allow-set-as-help-menu-for-nsapp", "allow-is-checked", "allow-set-checked", "allow-set-icon"}},
    {"core:path",
     {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname",
      "allow-extname", "allow-basename", "allow-is-absolute"}},
    {"core:resources",
     {"allow-close"}},
    {"core:tray",
     {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
      "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
      "allow-set-icon-as-template", "allow-set-icon-with-as-template",
      "allow-set-show-menu-on-left-click"}},
    {"core:webview",
     {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
      "allow-internal-toggle-devtools"}},
    {"core:window",
     {"allow-get-all-windows", "allow-scale-factor", "allow-inner-position", "allow-outer-position",
      "allow-inner-size", "allow-outer-size", "allow-is-fullscreen", "allow-is-minimized",
      "allow-is-maximized", "allow-is-focused", "allow-is-decorated", "allow-is-resizable",
      "allow-is-maximizable", "allow-is-minimizable", "allow-is-closable", "allow-is-visible",
      "allow-is-enabled", "allow-title", "allow-current-monitor", "allow-primary-monitor",
      "allow-monitor-from-point", "allow-available-monitors", "allow-cursor-position", "allow-theme",
      "allow-is-always-on-top", "allow-activity-name", "allow-scene-identifier",
      "allow-internal-toggle-maximize"}},
    {"dialog",
     {"allow-message", "allow-save", "allow-open"}},
    {"global-shortcut",
     {}},
    {"notification",
     {"allow-is-permission-granted", "allow-request-permission", "allow-notify",
      "allow-register-action-types", "allow-register-listener", "allow-cancel", "allow-get-pending",
      "allow-remove-active", "allow-get-active", "allow-check-permissions", "allow-show", "allow-batch",
      "allow-list-channels", "allow-delete-channel", "allow-create-channel", "allow-permission-state"}},
    {"updater",
     {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
    };
    for (const auto& [set, members] : golden) {
        // Looked up by name rather than through the entry's field, which also proves that default
        // is a valid name for permission_set.
        const PermissionSet* d = catalogue->permission_set(set, "default");
        ASSERT_NE(d, nullptr) << set;
        EXPECT_EQ(d->members, members) << set;
    }
}

// A member is only text, so a misspelled one would point to nothing. Each must lead to something
// that exists.
TEST_F(CatalogueTest, DefaultMembersNameAllowPermissionsOfTheirOwnSet) {
    for (const auto& [set, entry] : catalogue->sets) {
        for (const std::string& m : entry.default_set->members) {
            if (set == "core") {
                // "<set>:default", the default set of another entry.
                const auto colon = m.rfind(':');
                // The last colon separates the two parts, since set names contain colons
                // themselves: core:path:default splits into core:path and default.
                ASSERT_NE(colon, std::string::npos) << m;
                EXPECT_EQ(m.substr(colon + 1), "default") << m;
                EXPECT_NE(catalogue->permission_set(m.substr(0, colon), "default"), nullptr) << m;
                // Core's members are not permissions, so the checks below do not apply to them.
                continue;
            }
            // Searching backwards from position 0 can match only at the start, which makes this a
            // test for the prefix. A deny permission in a default set would fail it.
            EXPECT_EQ(m.rfind("allow-", 0), 0u) << set << " " << m;
            EXPECT_NE(catalogue->permission(set, m), nullptr) << set << " " << m;
        }
    }
}

// Identifiers are unique only within a set. Both core:resources and core:window have an
// allow-close, and a lookup has to keep them apart.
TEST_F(CatalogueTest, LookupGoesThroughTheSet) {
    const Permission* resources = catalogue->permission("core:resources", "allow-close");
    const Permission* window = catalogue->permission("core:window", "allow-close");
    ASSERT_NE(resources, nullptr);
    ASSERT_NE(window, nullptr);
    // Compares addresses: two separate permissions, not one shared by both sets.
    EXPECT_NE(resources, window);
    EXPECT_EQ(catalogue->find("core:resources")->permissions.size(), 2u);
    EXPECT_EQ(catalogue->permission("core:window", "allow-ask"), nullptr);
    // The set's name must be given in full; window does not stand for core:window.
    EXPECT_EQ(catalogue->permission("window", "allow-close"), nullptr);
    // Asking core does not search the sets its defaults refer to.
    EXPECT_EQ(catalogue->permission("core", "allow-close"), nullptr);
    EXPECT_EQ(catalogue->permission_set("core:window", "missing"), nullptr);
    // A name cut off after the colon finds nothing, so lookup does not match on prefixes.
    EXPECT_EQ(catalogue->find("core:"), nullptr);
}

// The core default set stands for the operations the nine core default sets allow.
TEST_F(CatalogueTest, CoreDefaultSetCovers92Operations) {
    // The set's name is kept with each operation because names repeat: new, for example, is
    // allowed in the image, menu and tray sets. Counting bare names would give fewer than 92.
    std::set<std::pair<std::string, std::string>> ops;
    for (const std::string& member : catalogue->permission_set("core", "default")->members) {
        // Drops :default from the member, which leaves the name of the set to look in.
        const std::string set = member.substr(0, member.rfind(':'));
        for (const std::string& id : catalogue->permission_set(set, "default")->members)
            for (const std::string& op : catalogue->permission(set, id)->commands_allow) ops.emplace(set, op);
    }
    // The nine defaults hold 8 + 4 + 5 + 22 + 8 + 1 + 12 + 4 + 28 members, each allowing one
    // operation.
    EXPECT_EQ(ops.size(), 92u);
    EXPECT_TRUE(ops.count({"core:app", "shell_version"}));
    EXPECT_TRUE(ops.count({"core:resources", "close"}));
    // Closing a resource is granted by default but closing a window is not, which only shows
    // because the pairs keep the set's name.
    EXPECT_FALSE(ops.count({"core:window", "close"}));
}
