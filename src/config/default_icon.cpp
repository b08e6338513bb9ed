#include "config/default_icon.h"

#include <array>

namespace glimmora {

const RgbaImage& default_window_icon() {
    static const RgbaImage icon = [] {
        // '#' bracket, '+' bracket edge (half transparent), 'o' the letter, '.' transparent.
        static const std::array<const char*, 16> rows = {
            "+####......####+",
            "#+..........+..#",
            "#..............#",
            "#......oooo....#",
            "......oo..oo....",
            ".....oo.........",
            ".....oo.........",
            ".....oo..ooo....",
            ".....oo...oo....",
            ".....oo...oo....",
            "......oo..oo....",
            "#......oooo....#",
            "#..............#",
            "#..............#",
            "#+............+#",
            "+####......####+",
        };
        RgbaImage img(16, 16);
        for (std::uint32_t y = 0; y < 16; ++y)
            for (std::uint32_t x = 0; x < 16; ++x) {
                auto* p = img.at(x, y);
                switch (rows[y][x]) {
                    case '#': p[0] = 2, p[1] = 115, p[2] = 253, p[3] = 255; break;
                    case '+': p[0] = 2, p[1] = 115, p[2] = 253, p[3] = 128; break;
                    case 'o': p[0] = 255, p[1] = 255, p[2] = 255, p[3] = 255; break;
                    default: break;
                }
            }
        return img;
    }();
    return icon;
}

}  // namespace glimmora
