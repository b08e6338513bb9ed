#include <gdk/gdk.h>

#include <string>

#include "platform/hotkeys.h"

namespace glimmora::platform {

namespace {

struct Named {
    unsigned long keysym;
    const char* name;
};

// The keys the capture's page acts on besides those that type a character, under the names its
// key events give them. The keypad's keys count as the main ones, as they do there.
constexpr Named kNamed[] = {
    {0xff0d, "Enter"},     {0xff8d, "Enter"},      {0xff1b, "Escape"},    {0xff51, "ArrowLeft"},
    {0xff52, "ArrowUp"},   {0xff53, "ArrowRight"}, {0xff54, "ArrowDown"}, {0xff96, "ArrowLeft"},
    {0xff97, "ArrowUp"},   {0xff98, "ArrowRight"}, {0xff99, "ArrowDown"}, {0xff08, "Backspace"},
    {0xffff, "Delete"},    {0xff9f, "Delete"},     {0xff09, "Tab"},       {0xff50, "Home"},
    {0xff57, "End"},       {0xff55, "PageUp"},     {0xff56, "PageDown"},
};

}  // namespace

std::string page_key_name(unsigned long keysym) {
    for (const auto& n : kNamed)
        if (n.keysym == keysym) return n.name;
    const gunichar c = gdk_keyval_to_unicode(static_cast<guint>(keysym));
    // Control characters and modifier keys type nothing a page would act on.
    if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0)) return {};
    char utf8[8] = {};
    const int n = g_unichar_to_utf8(c, utf8);
    return std::string(utf8, static_cast<std::size_t>(n));
}

}  // namespace glimmora::platform
