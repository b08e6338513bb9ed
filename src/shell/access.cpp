// The gate every page call passes: label patterns, the grant table and the own-page test.
// Pure functions; the schemes apply them with what they know of the calling view.
#include "shell/shell.h"

namespace shell {

Result<LabelPattern> LabelPattern::parse(std::string_view text) {
    if (text.empty()) return Error{"an empty window pattern"};
    for (char c : text)
        if (c == '?' || c == '[' || c == ']' || c == '{' || c == '}' || c == '\\')
            return Error{"window pattern " + std::string(text) + " uses '" + std::string(1, c) +
                         "', which only '*' may stand for"};
    LabelPattern p;
    p.text_ = std::string(text);
    std::size_t from = 0;
    for (;;) {
        const std::size_t star = text.find('*', from);
        p.pieces_.emplace_back(text.substr(from, star == std::string_view::npos ? std::string_view::npos : star - from));
        if (star == std::string_view::npos) break;
        from = star + 1;
    }
    return p;
}

bool LabelPattern::matches(std::string_view label) const {
    if (pieces_.empty()) return false;
    if (pieces_.size() == 1) return label == pieces_.front();
    const std::string& first = pieces_.front();
    const std::string& last = pieces_.back();
    if (label.size() < first.size() + last.size()) return false;
    if (label.substr(0, first.size()) != first) return false;
    if (label.substr(label.size() - last.size()) != last) return false;
    // The middle runs in order, each as early as it fits: taking the earliest never loses a match.
    std::string_view rest = label.substr(first.size(), label.size() - first.size() - last.size());
    for (std::size_t i = 1; i + 1 < pieces_.size(); ++i) {
        const std::size_t at = rest.find(pieces_[i]);
        if (at == std::string_view::npos) return false;
        rest.remove_prefix(at + pieces_[i].size());
    }
    return true;
}

std::string refusal_text(const AccessControl& access, std::string_view identifier) {
    return access.refusal_prefix + std::string(identifier) + access.refusal_suffix;
}

Admission admit(const AccessControl& access, std::string_view label, std::string_view identifier, bool own_page) {
    if (!own_page) return Admission::Refused;
    if (identifier.substr(0, 7) != "plugin:") return Admission::Command;
    auto it = access.grants.find(identifier);
    if (it == access.grants.end()) return Admission::Refused;
    for (const Grant& g : it->second) {
        if (!g.local) continue;
        for (const auto& p : g.windows)
            if (p.matches(label)) return Admission::Builtin;
        for (const auto& p : g.webviews)
            if (p.matches(label)) return Admission::Builtin;
    }
    return Admission::Refused;
}

namespace {
constexpr std::string_view kOwnOrigin = "app://localhost";
}

bool is_own_origin(std::string_view uri) {
    if (uri.substr(0, kOwnOrigin.size()) != kOwnOrigin) return false;
    // Anything else right after the host (a port, a longer host name) is another origin.
    const std::string_view rest = uri.substr(kOwnOrigin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool is_own_page(const AssetTable& table, std::string_view uri) {
    if (!is_own_origin(uri)) return false;
    std::string_view path = uri.substr(kOwnOrigin.size());
    path = path.substr(0, path.find_first_of("?#"));
    if (path.empty() || path == "/") path = "/index.html";
    for (std::size_t i = 0; i < table.count; ++i)
        if (table.assets[i].path == path) return true;
    return false;
}

}  // namespace shell
