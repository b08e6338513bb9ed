#include "util/text.h"

namespace glimmora {

namespace {

// The UTF-8 forms of the white space outside ASCII; U+2000 to U+200A are checked by range.
constexpr std::string_view kWideSpaces[] = {"\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\xA8",
                                            "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Length of the white space character that `s` starts with; 0 when it starts with none.
std::size_t space_at_front(std::string_view s) {
    if (s.empty()) return 0;
    if (is_ascii_space(static_cast<unsigned char>(s[0]))) return 1;
    if (s.size() >= 3 && s.substr(0, 2) == "\xE2\x80" && static_cast<unsigned char>(s[2]) >= 0x80 &&
        static_cast<unsigned char>(s[2]) <= 0x8A)
        return 3;
    for (auto w : kWideSpaces)
        if (s.substr(0, w.size()) == w) return w.size();
    return 0;
}

std::size_t space_at_back(std::string_view s) {
    if (s.empty()) return 0;
    const auto last = static_cast<unsigned char>(s.back());
    if (is_ascii_space(last)) return 1;
    if (s.size() >= 3 && s.substr(s.size() - 3, 2) == "\xE2\x80" && last >= 0x80 && last <= 0x8A) return 3;
    for (auto w : kWideSpaces)
        if (s.size() >= w.size() && s.substr(s.size() - w.size()) == w) return w.size();
    return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view s) {
    while (std::size_t n = space_at_front(s)) s.remove_prefix(n);
    while (std::size_t n = space_at_back(s)) s.remove_suffix(n);
    return s;
}

// Every white space character starts with an ASCII byte or a lead byte (0xC2, 0xE1 to 0xE3),
// never with a continuation byte, so a match at any offset is a whole character.
bool contains_white_space(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i)
        if (space_at_front(s.substr(i)) != 0) return true;
    return false;
}

}  // namespace glimmora
