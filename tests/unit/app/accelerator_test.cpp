/*
 * Feeds accelerator texts to parse_accelerator and checks the parsed modifier bits and X keysym.
 * One table pairs accepted spellings with their expected result, a second lists texts that must
 * give no value, and the last test compares whole results with one another. Expected keysyms are
 * looked up by name through XStringToKeysym, so a row needs no numeric key code.
 */
#include "app/accelerator.h"

#include <gtest/gtest.h>

// After the test framework: the X headers define macros such as None that clash with it.
#include <X11/Xlib.h>

namespace glimmora {
namespace {

// modifiers is compared for equality, so an extra bit fails a row just as a missing one does.
struct Case {
    const char* text;
    std::uint32_t modifiers;
    const char* keysym_name;  // as the X library names it
};

TEST(ParseAccelerator, ReadsModifiersAndOneKey) {
    const std::uint32_t ctrl = kAccelControl, shift = kAccelShift, alt = kAccelAlt, super = kAccelSuper;
    // CmdOrCtrl stands for Control, but Cmd and Command stand for Super. A repeated modifier sets
    // its bit once: "Cmd+Command+F24" expects just super. Letters expect the lower-case keysym
    // even with Shift, as in " Ctrl + Shift + S " giving "s".
    const Case cases[] = {
        {"CmdOrCtrl+Shift+2", ctrl | shift, "2"},
        {"PrintScreen", 0, "Print"},
        {"Super+Shift+KeyS", super | shift, "s"},
        {"commandorcontrol+ALT+z", ctrl | alt, "z"},
        {"Control+Option+Digit0", ctrl | alt, "0"},
        {"Meta+F1", super, "F1"},
        {"Cmd+Command+F24", super, "F24"},
        {"Ctrl+f12", ctrl, "F12"},
        {" Ctrl + Shift + S ", ctrl | shift, "s"},
        {"Shift+Numpad7", shift, "KP_7"},
        {"Alt+ArrowLeft", alt, "Left"},
        {"ArrowUp", 0, "Up"},
        {"ArrowDown", 0, "Down"},
        {"ArrowRight", 0, "Right"},
        {"Ctrl+PageUp", ctrl, "Prior"},
        {"Ctrl+PageDown", ctrl, "Next"},
        {"Space", 0, "space"},
        {"Enter", 0, "Return"},
        {"Tab", 0, "Tab"},
        {"Escape", 0, "Escape"},
        {"Backspace", 0, "BackSpace"},
        {"Delete", 0, "Delete"},
        {"Insert", 0, "Insert"},
        {"Home", 0, "Home"},
        {"End", 0, "End"},
        {"Ctrl+Minus", ctrl, "minus"},
        {"Ctrl+Equal", ctrl, "equal"},
        {"Ctrl+Comma", ctrl, "comma"},
        {"Ctrl+Period", ctrl, "period"},
        {"Ctrl+Slash", ctrl, "slash"},
        {"Ctrl+Backslash", ctrl, "backslash"},
        {"Ctrl+BracketLeft", ctrl, "bracketleft"},
        {"Ctrl+BracketRight", ctrl, "bracketright"},
        {"Ctrl+Semicolon", ctrl, "semicolon"},
        {"Ctrl+Quote", ctrl, "apostrophe"},
        {"Ctrl+Backquote", ctrl, "grave"},
        {"Shift+Shift+A", shift, "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = parse_accelerator(c.text);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->modifiers, c.modifiers);
        const KeySym want = XStringToKeysym(c.keysym_name);
        // XStringToKeysym answers NoSymbol for a name it does not know, so a mistyped table entry
        // stops here instead of becoming the expected value.
        ASSERT_NE(want, static_cast<KeySym>(NoSymbol)) << c.keysym_name;
        EXPECT_EQ(got->keysym, want);
    }
}

TEST(ParseAccelerator, RefusesWhatCannotBeRegistered) {
    const char* const cases[] = {
        "", "CmdOrCtrl++2", "Ctrl+", "+A", "Shift +", "Ctrl+Shift+2+",         // empty parts
        "Ctrl+Shift", "A+B", "Ctrl+Shift+PrintScreen+S",                      // no key, two keys
        "F0", "F01", "F25", "KeyAB", "Key1", "Digit10", "DigitA", "Numpad10",  // not keys
        "Hyper+A", "Ctrl+\xC3\x91",                                           // unknown names
    };
    for (const char* text : cases) EXPECT_FALSE(parse_accelerator(text).has_value()) << text;
}

TEST(ParseAccelerator, ComparesAsAWhole) {
    // Order, case and spelling differ here, yet both sides come down to control and shift with the
    // keysym of s.
    EXPECT_EQ(parse_accelerator("Ctrl+Shift+S"), parse_accelerator("shift+control+KeyS"));
    EXPECT_EQ(parse_accelerator("CmdOrCtrl+2"), parse_accelerator("Ctrl+Digit2"));
    EXPECT_NE(parse_accelerator("Ctrl+Shift+S"), parse_accelerator("Ctrl+S"));
    EXPECT_NE(parse_accelerator("Ctrl+S"), parse_accelerator("Ctrl+A"));
}

}  // namespace
}  // namespace glimmora
