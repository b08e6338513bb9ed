#include "config/catalogue.h"

#include "config/catalogue_data.h"

namespace glimmora {

namespace data = catalogue_data;

static_assert(data::tables_consistent());
static_assert(data::operation_count() == 191);

namespace {

std::string suffix_of(std::string_view operation) {
    std::string s(operation);
    for (char& c : s)
        if (c == '_') c = '-';
    return s;
}

void add_pair(CommandSetEntry& entry, const std::string& suffix, std::string_view operation) {
    Permission allow;
    allow.identifier = "allow-" + suffix;
    allow.commands_allow.emplace_back(operation);
    Permission deny;
    deny.identifier = "deny-" + suffix;
    deny.commands_deny.emplace_back(operation);
    entry.permissions.emplace(allow.identifier, std::move(allow));
    entry.permissions.emplace(deny.identifier, std::move(deny));
}

}  // namespace

const CommandSetEntry* Catalogue::find(std::string_view set) const {
    auto it = sets.find(set);
    return it == sets.end() ? nullptr : &it->second;
}

const Permission* Catalogue::permission(std::string_view set, std::string_view identifier) const {
    const CommandSetEntry* entry = find(set);
    if (!entry) return nullptr;
    auto it = entry->permissions.find(identifier);
    return it == entry->permissions.end() ? nullptr : &it->second;
}

const PermissionSet* Catalogue::permission_set(std::string_view set, std::string_view identifier) const {
    const CommandSetEntry* entry = find(set);
    if (!entry) return nullptr;
    if (identifier == "default") return entry->default_set ? &*entry->default_set : nullptr;
    auto it = entry->permission_sets.find(identifier);
    return it == entry->permission_sets.end() ? nullptr : &it->second;
}

Catalogue build_catalogue() {
    Catalogue catalogue;

    CommandSetEntry core;
    core.default_set = PermissionSet{"default", "", {}};
    for (std::string_view member : data::kCoreDefaultMembers)
        core.default_set->members.push_back(std::string(member) + ":default");
    catalogue.sets.emplace(data::kCoreSet, std::move(core));

    for (const data::CommandSet& set : data::kCommandSets) {
        CommandSetEntry entry;
        for (std::string_view op : set.operations) add_pair(entry, suffix_of(op), op);
        for (const data::Alias& alias : set.aliases) add_pair(entry, std::string(alias.name), alias.operation);
        entry.default_set = PermissionSet{"default", "", {}};
        for (std::string_view op : set.defaults) entry.default_set->members.push_back("allow-" + suffix_of(op));
        catalogue.sets.emplace(set.name, std::move(entry));
    }
    return catalogue;
}

}  // namespace glimmora
