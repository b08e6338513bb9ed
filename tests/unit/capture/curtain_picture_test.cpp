// The curtain's picture: the frozen screen under the capture page's veil, written for the display
// server. The values are those the page's renderer was seen to produce on this desktop for the
// same screen; a one-step difference would show at the hand-over.
#include "capture/curtain_picture.h"

#include <gtest/gtest.h>

#include <vector>

using namespace glimmora;

TEST(CurtainPicture, ChannelsAreVeiledAsThePageVeilsThem) {
    const std::pair<int, int> seen[] = {{0, 0}, {2, 1}, {3, 1}, {13, 7}, {128, 70}, {200, 110}, {246, 135}, {249, 137}, {254, 139}};
    for (const auto& [in, out] : seen) EXPECT_EQ(veiled_channel(static_cast<std::uint8_t>(in)), out) << in;
}

TEST(CurtainPicture, RowsAreBlueGreenRedWithTheGivenStride) {
    RgbaImage picture(2, 2);
    const std::uint8_t rgba[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 13, 128, 246, 0};
    std::copy(std::begin(rgba), std::end(rgba), picture.pixels.begin());
    // Padding after each row stays untouched.
    std::vector<std::uint8_t> rows(2 * 12, 0xAA);
    paint_veiled_bgrx(picture, rows.data(), 12);
    const std::vector<std::uint8_t> want = {0,   0,   140, 0, 0,   140, 0,  0, 0xAA, 0xAA, 0xAA, 0xAA,
                                            140, 0,   0,   0, 135, 70,  7,  0, 0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(rows, want);
}
