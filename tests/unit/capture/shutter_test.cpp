/*
 * Examines the shutter sound, a complete WAV file held in memory. Small helpers read tags and
 * little-endian numbers at byte offsets. One test walks the chunk headers and checks that their
 * sizes agree with the total, the other reads the samples and checks the shape of the sound.
 */
#include "capture/shutter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace glimmora {
namespace {

std::string tag_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::string(reinterpret_cast<const char*>(b.data() + at), 4);
}

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    // The top byte is widened to unsigned before the shift, because a value of 128 or more shifted
    // by 24 would not fit a signed int.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::uint16_t u16_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

TEST(ShutterWav, HasTheExpectedChunks) {
    const auto& wav = shutter_wav();
    ASSERT_EQ(wav.size(), 11986u);
    EXPECT_EQ(tag_at(wav, 0), "RIFF");
    // The RIFF size leaves out its own eight-byte header: 11986 - 8 = 11978.
    EXPECT_EQ(u32_at(wav, 4), 11978u);
    EXPECT_EQ(tag_at(wav, 8), "WAVE");

    EXPECT_EQ(tag_at(wav, 12), "fmt ");
    EXPECT_EQ(u32_at(wav, 16), 16u);
    EXPECT_EQ(u16_at(wav, 20), 1u);
    EXPECT_EQ(u16_at(wav, 22), 1u);
    EXPECT_EQ(u32_at(wav, 24), 44100u);
    // Bytes per second: 44100 samples of 2 bytes on one channel.
    EXPECT_EQ(u32_at(wav, 28), 88200u);
    EXPECT_EQ(u16_at(wav, 32), 2u);
    EXPECT_EQ(u16_at(wav, 34), 16u);

    EXPECT_EQ(tag_at(wav, 36), "LIST");
    // 4 bytes for INFO, 8 for the ISFT header and 14 for its text make 26, which puts the next
    // chunk at 44 + 26 = 70.
    EXPECT_EQ(u32_at(wav, 40), 26u);
    EXPECT_EQ(tag_at(wav, 44), "INFO");
    EXPECT_EQ(tag_at(wav, 48), "ISFT");
    const std::uint32_t field = u32_at(wav, 52);
    ASSERT_EQ(field, 14u);
    EXPECT_EQ(wav[56 + field - 1], 0) << "the encoder name ends in a zero";
    EXPECT_NE(wav[56], 0) << "the encoder name is not empty";

    EXPECT_EQ(tag_at(wav, 70), "data");
    // 5954 samples of 2 bytes. They start at 78 and end exactly at the file's end, 78 + 11908 =
    // 11986.
    EXPECT_EQ(u32_at(wav, 74), 11908u);
}

TEST(ShutterWav, IsAShortClickReachingItsPeak) {
    const auto& wav = shutter_wav();
    ASSERT_EQ(wav.size(), 78u + 5954 * 2);
    int peak = 0;
    double head = 0, tail = 0;  // energy of the first and the last 20 ms
    for (std::size_t i = 0; i < 5954; ++i) {
        // The cast brings back the sign, so FFFF reads as -1 and not 65535.
        const int s = static_cast<std::int16_t>(u16_at(wav, 78 + i * 2));
        peak = std::max(peak, std::abs(s));
        // 882 samples are 20 ms at 44100 per second.
        if (i < 882) head += double(s) * s;
        if (i >= 5954 - 882) tail += double(s) * s;
    }
    EXPECT_EQ(peak, 26958);
    EXPECT_LT(tail, head / 100);
    EXPECT_EQ(u16_at(wav, wav.size() - 2), 0u) << "ends in silence";
}

}  // namespace
}  // namespace glimmora
