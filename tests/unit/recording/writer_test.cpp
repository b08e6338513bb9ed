// The MP4 writer on the real FFmpeg libraries, its files read back by ffprobe and ffmpeg.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "recording/engine.h"
#include "util/files.h"

// POSIX leaves the declaration of environ to the program. It is handed to posix_spawnp so that the
// spawned tools get this process's environment.
extern char** environ;

namespace glimmora::recording {

namespace {

namespace fs = std::filesystem;

// An AAC frame carries 1024 samples per channel, so at 48 kHz it lasts about 21.3 ms. Sound can
// only end on such a step, which makes this the slack for comparing its length with the pictures.
constexpr double kAacFrameSeconds = 1024.0 / 48000.0;

// The status stays -1 when the pipe or the spawn failed, so a check for 0 also catches a tool that
// could not be started.
struct Ran {
    int status = -1;
    // Raw bytes that may contain zeros: decode returns pictures and PCM through this same string.
    std::string out;
};

// Runs a program found on PATH with fixed arguments, no shell, and collects its standard output.
Ran run_program(const std::vector<std::string>& args) {
    Ran ran;
    int pipe_fds[2];
    // Both ends close on exec. The copy that dup2 puts on standard output does not inherit that
    // flag, so it is the one end of this pipe the program keeps.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return ran;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which outlive the spawn. The list must not be
    // empty, because argv[0] names the program, and the null pushed after the loop ends it.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp answers an error number directly, with 0 for success, and does not report
    // through errno.
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    // The parent's write end has to be closed before the read loop. While it stays open the pipe
    // has a writer left, and read would wait for an end of file that cannot come.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (spawned == 0) {
        char buf[65536];
        for (;;) {
            // The output is drained before the child is waited for. Decoded video is far larger
            // than a pipe holds, so waiting first would leave the child blocked in write and this
            // process blocked in waitpid.
            const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            ran.out.append(buf, static_cast<std::size_t>(n));
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A death by signal maps to 128 plus its number, as shells do: SIGKILL (9) becomes 137 and
        // cannot pass for success.
        ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    ::close(pipe_fds[0]);
    return ran;
}

// The file's streams as ffprobe sees them, frames counted by decoding.
nlohmann::json probe_streams(const std::string& path) {
    // -count_frames is what fills nb_read_frames. In ffprobe's JSON width, height and channels are
    // numbers, while rates, durations and frame counts are strings, so callers must ask for each
    // with a default of the matching type.
    const Ran ran = run_program({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                 "stream=codec_type,codec_name,width,height,r_frame_rate,avg_frame_rate,"
                                 "sample_aspect_ratio,nb_read_frames,duration,sample_rate,channels,color_space,"
                                 "color_range,color_primaries,color_transfer",
                                 "-of", "json", path});
    // ASSERT macros need a void function, so the failure is recorded here and an empty array is
    // returned. stream_of then finds nothing and answers null.
    EXPECT_EQ(ran.status, 0) << "ffprobe could not read " << path;
    if (ran.status != 0) return nlohmann::json::array();
    return nlohmann::json::parse(ran.out).at("streams");
}

// Stream `type` of the probe, or null when there are none; fails the test when there are several.
nlohmann::json stream_of(const nlohmann::json& streams, const std::string& type) {
    // A default json value is null, which is what callers test with is_null or is_object. With
    // several matches the last one is kept, and the count below fails the test.
    nlohmann::json found;
    int count = 0;
    for (const auto& s : streams)
        if (s.value("codec_type", "") == type) {
            found = s;
            ++count;
        }
    EXPECT_LE(count, 1) << "streams of type " << type;
    return found;
}

// Raw decoded output of the file in the given format, from ffmpeg.
std::string decode(const std::string& path, const std::vector<std::string>& output_args) {
    // The input options must precede -i and the output options must follow it, so output_args goes
    // in between the path and the final "-", which sends the result to standard output. -nostdin
    // keeps ffmpeg from reading the test runner's input.
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-nostdin", "-i", path};
    args.insert(args.end(), output_args.begin(), output_args.end());
    args.push_back("-");
    const Ran ran = run_program(args);
    EXPECT_EQ(ran.status, 0) << "ffmpeg could not decode " << path;
    return ran.out;
}

// Gives each test a folder of its own and one recording path in it, path_, which the open helper
// uses. Tests that loop over cases reuse that path, relying on the writer to replace the file of
// the case before.
class WriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/glimmora-writer-XXXXXX";
        // mkdtemp writes the chosen name over the X's, so the template must be a writable array
        // and is copied into dir_ afterwards.
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/capture.mp4";
    }
    // remove_all deletes a symbolic link itself and does not go through it, which matters for the
    // tests that plant links in this folder.
    void TearDown() override { fs::remove_all(dir_); }

    // Turns the writer's either-or answer into a pointer. On an error text it records a failure
    // and returns null, so callers must assert the pointer before using it.
    std::unique_ptr<Mp4Writer> open(std::uint32_t w, std::uint32_t h, bool audio) {
        WriterOpen opened = open_mp4_writer({path_, w, h, audio});
        if (auto* text = std::get_if<std::string>(&opened)) {
            ADD_FAILURE() << "open: " << *text;
            return nullptr;
        }
        return std::move(std::get<std::unique_ptr<Mp4Writer>>(opened));
    }

    std::string dir_, path_;
};

// A picture that changes from frame to frame, so the encoder has real work.
std::vector<std::uint8_t> moving_frame(std::uint32_t w, std::uint32_t h, std::uint64_t n) {
    // Pixels are four bytes in the order blue, green, red, alpha, with no padding between rows.
    // Widening w first keeps the product out of 32-bit arithmetic; 1920x1080 gives 8294400 bytes.
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &px[(std::size_t{y} * w + x) * 4];
            // The casts keep the low eight bits, so the pattern wraps at 256. Pixel (5, 3) of
            // frame 10 gets 5 + 30 = 35, 3 * 2 = 6 and (5 ^ 3) + 10 = 16.
            p[0] = static_cast<std::uint8_t>(x + n * 3);
            p[1] = static_cast<std::uint8_t>(y * 2);
            p[2] = static_cast<std::uint8_t>((x ^ y) + n);
            p[3] = 255;
        }
    return px;
}

// Takes red, green, blue but stores blue first: the orange (200, 80, 40) is laid down as 40, 80,
// 200, 255.
std::vector<std::uint8_t> solid_frame(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g,
                                      std::uint8_t b) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
    for (std::size_t i = 0; i < px.size(); i += 4) {
        px[i] = b;
        px[i + 1] = g;
        px[i + 2] = r;
        px[i + 3] = 255;
    }
    return px;
}

// Frame n's 1/30 s of sound: a 1 kHz tone at half scale on the left, silence on the right.
std::vector<std::int16_t> tone_block(std::uint64_t n) {
    // Left and right samples alternate, so the vector holds two values per sample frame. A
    // thirtieth of a second at 48 kHz is 1600 sample frames.
    std::vector<std::int16_t> values(kAudioWindowFrames * 2);
    for (std::int64_t i = 0; i < kAudioWindowFrames; ++i) {
        // Time counts from the start of the recording, not of the block. A period is 48 samples
        // and 1600 is no multiple of it, so restarting at zero would break the wave at each block
        // edge.
        const double t = static_cast<double>(static_cast<std::int64_t>(n) * kAudioWindowFrames + i) / 48000.0;
        const long level = std::lround(16384.0 * std::sin(2 * M_PI * 1000 * t));
        values[static_cast<std::size_t>(2 * i)] = static_cast<std::int16_t>(level);
        values[static_cast<std::size_t>(2 * i + 1)] = 0;
    }
    return values;
}

// Runs the whole path for small and large pictures, with and without sound: write, finalize,
// close, then read back. At 125 frames the sound is 200000 samples, or 195.3 AAC frames, so the
// case also covers an end that falls inside an AAC frame.
TEST_F(WriterTest, FilesHoldThirtyFramesASecondAndTheirSound) {
    struct Case {
        std::uint32_t w, h;
        bool audio;
        std::uint64_t frames;
    } cases[] = {
        {16, 16, false, 125},
        {16, 16, true, 125},
        {1920, 1080, false, 30},
        {1920, 1080, true, 30},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.w) + "x" + std::to_string(k.h) + (k.audio ? " with sound" : " silent"));
        auto writer = open(k.w, k.h, k.audio);
        ASSERT_TRUE(writer);
        EXPECT_EQ(writer->has_audio(), k.audio);
        // The frame number is the picture's time in thirtieths of a second, and the sound position
        // is in sample frames. Frame 2 therefore goes with position 3200, where block 1 ended.
        for (std::uint64_t n = 0; n < k.frames; ++n) {
            ASSERT_EQ(writer->write_video_frame(moving_frame(k.w, k.h, n), n), std::nullopt) << "frame " << n;
            if (writer->has_audio()) {
                const auto position = static_cast<std::int64_t>(n) * kAudioWindowFrames;
                ASSERT_EQ(writer->write_audio_block(tone_block(n), position), std::nullopt) << "block " << n;
            }
        }
        ASSERT_EQ(writer->finalize(), std::nullopt);
        // The writer is destroyed before the file is examined, so what the tools read no longer
        // depends on anything it holds.
        writer.reset();

        struct stat st {};
        // lstat looks at the name itself. With stat, a link to a regular file would pass the check
        // below.
        ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        const auto streams = probe_streams(path_);
        const auto video = stream_of(streams, "video");
        ASSERT_TRUE(video.is_object());
        EXPECT_EQ(video.value("codec_name", ""), "h264");
        EXPECT_EQ(video.value("width", 0), static_cast<int>(k.w));
        EXPECT_EQ(video.value("height", 0), static_cast<int>(k.h));
        EXPECT_EQ(video.value("r_frame_rate", ""), "30/1");
        // The average comes from the frame count over the stream's length, so 30/1 here also needs
        // the last frame to have a full duration.
        EXPECT_EQ(video.value("avg_frame_rate", ""), "30/1");
        EXPECT_EQ(video.value("sample_aspect_ratio", ""), "1:1");
        EXPECT_EQ(video.value("nb_read_frames", ""), std::to_string(k.frames));
        // These are only the labels in the stream; ColoursAreConvertedAsTagged checks that the
        // pixels agree with them.
        EXPECT_EQ(video.value("color_space", ""), "bt709");
        EXPECT_EQ(video.value("color_range", ""), "tv");
        EXPECT_EQ(video.value("color_primaries", ""), "bt709");
        EXPECT_EQ(video.value("color_transfer", ""), "bt709");
        const double video_seconds = std::stod(video.value("duration", "0"));
        // One millisecond is far below a frame's 33.3 ms, so a single missing or extra frame time
        // fails.
        EXPECT_NEAR(video_seconds, static_cast<double>(k.frames) / 30.0, 1e-3);

        const auto sound = stream_of(streams, "audio");
        if (!k.audio) {
            EXPECT_TRUE(sound.is_null()) << "a silent recording has no sound stream";
            continue;
        }
        ASSERT_TRUE(sound.is_object());
        EXPECT_EQ(sound.value("codec_name", ""), "aac");
        EXPECT_EQ(sound.value("sample_rate", ""), "48000");
        EXPECT_EQ(sound.value("channels", 0), 2);
        // The extra microsecond absorbs the rounding of the durations, which ffprobe prints as
        // decimal text.
        EXPECT_NEAR(std::stod(sound.value("duration", "0")), video_seconds, kAacFrameSeconds + 1e-6);
    }
}

TEST_F(WriterTest, ToneKeepsItsLevelAndItsChannel) {
    constexpr std::uint64_t kFrames = 60;
    auto writer = open(16, 16, true);
    ASSERT_TRUE(writer);
    for (std::uint64_t n = 0; n < kFrames; ++n) {
        ASSERT_EQ(writer->write_video_frame(solid_frame(16, 16, 0, 0, 0), n), std::nullopt);
        ASSERT_EQ(writer->write_audio_block(tone_block(n), static_cast<std::int64_t>(n) * kAudioWindowFrames),
                  std::nullopt);
    }
    ASSERT_EQ(writer->finalize(), std::nullopt);

    // The pictures are dropped and the sound is asked for as 16-bit little-endian stereo, so four
    // bytes make one sample frame.
    const std::string pcm = decode(path_, {"-vn", "-f", "s16le", "-acodec", "pcm_s16le", "-ac", "2", "-ar", "48000"});
    const std::size_t samples = pcm.size() / 4;
    ASSERT_GT(samples, 48000u) << "a second of sound or more";
    std::vector<std::int16_t> v(samples * 2);
    // The bytes are copied into a vector of the right type instead of being read through a cast
    // pointer, which avoids alignment and aliasing trouble.
    std::memcpy(v.data(), pcm.data(), samples * 4);
    // The middle of the file, away from the encoder's ramp-in and the last short frame.
    double left = 0, right = 0;
    // Cuts 0.2 s from each end. The assertion above guarantees more than 48000 samples, so the
    // unsigned subtraction cannot wrap and the range is not empty.
    const std::size_t from = 9600, to = samples - 9600;
    for (std::size_t i = from; i < to; ++i) {
        // The first factor is converted to double before multiplying, and the sum of tens of
        // thousands of squares stays in double, far beyond what an int could hold.
        left += double(v[2 * i]) * v[2 * i];
        right += double(v[2 * i + 1]) * v[2 * i + 1];
    }
    left = std::sqrt(left / double(to - from));
    right = std::sqrt(right / double(to - from));
    // A sine's root mean square is its peak over the square root of two, here about 11585, and a
    // tenth either way is allowed for lossy coding. Swapped channels or a mono mix would fail this
    // or the check for silence.
    EXPECT_NEAR(left, 16384.0 / std::sqrt(2.0), 16384.0 / std::sqrt(2.0) * 0.1) << "half-scale tone on the left";
    EXPECT_LT(right, 300.0) << "silence on the right";
}

// Screen colours become BT.709 studio-range YUV, as the stream says: white at 235, black at
// 16, and a warm orange where BT.601 or full range would put it elsewhere.
TEST_F(WriterTest, ColoursAreConvertedAsTagged) {
    // Screen colour and the expected Y, U, V. For (200, 80, 40) BT.709 luma is 102.6, and 16 +
    // 102.6 * 219 / 255 gives 104; the BT.601 weights would give about 112, well outside the
    // tolerance.
    struct Colour {
        std::uint8_t r, g, b;
        int y, u, v;
    } colours[] = {
        {255, 255, 255, 235, 128, 128},
        {0, 0, 0, 16, 128, 128},
        {200, 80, 40, 104, 98, 182},
        {30, 60, 220, 72, 201, 108},
    };
    auto writer = open(16, 16, false);
    ASSERT_TRUE(writer);
    std::uint64_t n = 0;
    for (const auto& c : colours)
        ASSERT_EQ(writer->write_video_frame(solid_frame(16, 16, c.r, c.g, c.b), n++), std::nullopt);
    ASSERT_EQ(writer->finalize(), std::nullopt);

    const std::string yuv = decode(path_, {"-f", "rawvideo", "-pix_fmt", "yuv420p"});
    // In 4:2:0 a 16x16 picture is 256 luma bytes, then 64 U and 64 V bytes at half size each way:
    // 384 in total.
    constexpr std::size_t kFrameBytes = 16 * 16 * 3 / 2;
    ASSERT_EQ(yuv.size(), kFrameBytes * std::size(colours));
    for (std::size_t i = 0; i < std::size(colours); ++i) {
        const auto* f = reinterpret_cast<const std::uint8_t*>(yuv.data()) + i * kFrameBytes;
        const auto& c = colours[i];
        SCOPED_TRACE("colour " + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b));
        // Samples near the centre, away from the picture's edges: luma at row 8, column 8 of 16,
        // and both chroma planes at row 4, column 4 of 8. The tolerance of 2 leaves room for
        // rounding and lossy coding.
        EXPECT_NEAR(f[8 * 16 + 8], c.y, 2);
        EXPECT_NEAR(f[256 + 4 * 8 + 4], c.u, 2);
        EXPECT_NEAR(f[256 + 64 + 4 * 8 + 4], c.v, 2);
    }
}

TEST_F(WriterTest, KeyFramesComeEveryTwoSeconds) {
    auto writer = open(16, 16, false);
    ASSERT_TRUE(writer);
    for (std::uint64_t n = 0; n < 150; ++n)
        ASSERT_EQ(writer->write_video_frame(moving_frame(16, 16, n), n), std::nullopt);
    ASSERT_EQ(writer->finalize(), std::nullopt);

    // Packets are listed without decoding, one line each with the time, a comma and the flags,
    // where K marks a key frame.
    const Ran ran = run_program({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "packet=pts,flags",
                                 "-of", "csv=p=0", path_});
    ASSERT_EQ(ran.status, 0);
    std::vector<std::int64_t> keys;
    std::vector<std::int64_t> pts;
    std::istringstream lines(ran.out);
    for (std::string line; std::getline(lines, line);) {
        const auto comma = line.find(',');
        ASSERT_NE(comma, std::string::npos) << line;
        pts.push_back(std::stoll(line.substr(0, comma)));
        if (line.find('K', comma) != std::string::npos) keys.push_back(pts.back());
    }
    ASSERT_EQ(pts.size(), 150u);
    // Packets come in the order they are stored, which differs from display order when the encoder
    // reorders frames, so the times are sorted before their spacing is checked.
    std::sort(pts.begin(), pts.end());
    // The unit of the times is the stream's time base, so the step is measured from the first pair
    // and not assumed.
    const std::int64_t step = pts[1] - pts[0];
    ASSERT_GT(step, 0);
    for (std::size_t i = 1; i < pts.size(); ++i) EXPECT_EQ(pts[i] - pts[i - 1], step) << "even spacing at " << i;
    // At 30 frames a second two seconds are 60 frames, so 150 frames have key frames at 0, 60 and
    // 120 and nowhere else.
    EXPECT_EQ(keys, (std::vector<std::int64_t>{pts[0], pts[60], pts[120]}));
}

// Whatever was left at the scratch name is replaced: a link is never written through.
TEST_F(WriterTest, WhatStandsAtTheScratchNameIsReplacedNotFollowed) {
    const std::string victim = dir_ + "/victim";
    std::ofstream(victim) << "keep me";
    struct Case {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
        {"a link to a file", [&] { fs::create_symlink(victim, path_); }},
        {"a dangling link", [&] { fs::create_symlink(dir_ + "/nowhere", path_); }},
        {"a stale recording", [&] { std::ofstream(path_) << "old bytes"; }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // Removes a link but not its target, and does nothing on the first pass, when the name is
        // still free.
        fs::remove(path_);
        k.plant();
        auto writer = open(16, 16, false);
        ASSERT_TRUE(writer);
        for (std::uint64_t n = 0; n < 3; ++n)
            ASSERT_EQ(writer->write_video_frame(moving_frame(16, 16, n), n), std::nullopt);
        ASSERT_EQ(writer->finalize(), std::nullopt);

        struct stat st {};
        ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(stream_of(probe_streams(path_), "video").value("nb_read_frames", ""), "3");
        std::ifstream in(victim);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
        // Creating a file through the dangling link would have made its target, so the name must
        // still be absent.
        EXPECT_FALSE(fs::exists(dir_ + "/nowhere"));
    }
}

// The session folder swapped for a link after it was claimed: the file is made in the folder
// that was claimed, and nothing lands where the link leads.
TEST_F(WriterTest, TheFileIsMadeInTheHeldFolderWhateverHasItsNameNow) {
    const std::string session = dir_ + "/session", moved = dir_ + "/moved", decoy = dir_ + "/decoy";
    fs::create_directories(session);
    fs::create_directories(decoy);
    // The descriptor refers to the folder and not to its name, so it still leads there after the
    // rename below.
    UniqueFd held(::open(session.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(held.get(), 0);
    fs::rename(session, moved);
    fs::create_directory_symlink(decoy, session);

    // The path is a bare file name, to be looked up from config.dir. The name "session" now leads
    // to the decoy, so only the descriptor still finds the claimed folder.
    WriterConfig config{"capture.mp4", 16, 16, false};
    config.dir = held.get();
    WriterOpen opened = open_mp4_writer(config);
    // The streamed text is evaluated only when the assertion fails, and then the variant holds the
    // string, so std::get cannot throw here.
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Mp4Writer>>(opened)) << std::get<std::string>(opened);
    auto& writer = std::get<std::unique_ptr<Mp4Writer>>(opened);
    for (std::uint64_t n = 0; n < 3; ++n) ASSERT_EQ(writer->write_video_frame(moving_frame(16, 16, n), n), std::nullopt);
    ASSERT_EQ(writer->finalize(), std::nullopt);
    writer.reset();

    EXPECT_TRUE(fs::is_empty(decoy)) << "nothing was made through the link";
    EXPECT_EQ(stream_of(probe_streams(moved + "/capture.mp4"), "video").value("nb_read_frames", ""), "3");
}

TEST_F(WriterTest, MalformedInputIsRefusedAndLeavesTheFileWhole) {
    auto writer = open(16, 16, true);
    ASSERT_TRUE(writer);
    const auto good = moving_frame(16, 16, 0);
    // A 16x16 picture is 1024 bytes; the sizes tried are 0, 1023, 1028 and 512. Frame number 0 is
    // used for these refusals and then again for the first good frame, so a refusal must not use
    // up the number.
    for (std::size_t size : {std::size_t{0}, good.size() - 1, good.size() + 4, good.size() / 2}) {
        const std::vector<std::uint8_t> wrong(size, 0x80);
        EXPECT_EQ(writer->write_video_frame(wrong, 0), "Invalid argument") << size << " bytes";
    }
    std::uint64_t n = 0;
    for (; n < 10; ++n) {
        ASSERT_EQ(writer->write_video_frame(moving_frame(16, 16, n), n), std::nullopt);
        ASSERT_EQ(writer->write_audio_block(tone_block(n), static_cast<std::int64_t>(n) * kAudioWindowFrames),
                  std::nullopt);
    }
    // Sound must come in whole stereo frames and join the blocks before it.
    const std::vector<std::int16_t> odd(3, 0);
    // Three values are one and a half stereo frames. The position is the right one, so the length
    // alone causes the refusal.
    EXPECT_EQ(writer->write_audio_block(odd, static_cast<std::int64_t>(n) * kAudioWindowFrames), "Invalid argument");
    // Ten blocks end at position 16000, while this one claims 17600 and would leave a gap of one
    // block.
    EXPECT_EQ(writer->write_audio_block(tone_block(n), static_cast<std::int64_t>(n + 1) * kAudioWindowFrames),
              "Invalid argument");
    ASSERT_EQ(writer->finalize(), std::nullopt);
    EXPECT_TRUE(writer->finalize().has_value()) << "a second finalize";
    // The picture itself has the right size, so this refusal comes from the finished state.
    EXPECT_TRUE(writer->write_video_frame(good, n).has_value()) << "a frame after finalize";

    const auto streams = probe_streams(path_);
    // Exactly the ten accepted frames and their sound are in the file, with no trace of the
    // refused calls.
    EXPECT_EQ(stream_of(streams, "video").value("nb_read_frames", ""), "10");
    EXPECT_NEAR(std::stod(stream_of(streams, "audio").value("duration", "0")), 10.0 / 30.0, kAacFrameSeconds + 1e-6);
}

// A disk that fills up mid-recording is reported by the write that meets it, not lost in a buffer.
TEST_F(WriterTest, AFullDiskIsReportedByTheWriteThatMeetsIt) {
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // Writing past the size limit raises SIGXFSZ, which by default ends the process. Ignored, it
    // lets the write fail with EFBIG, whose text is "File too large".
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    // The limit and the handler belong to the whole process, so the destructor puts them back even
    // when an ASSERT leaves the test early.
    struct Restore {
        rlimit limit;
        sighandler_t handler;
        ~Restore() {
            ::setrlimit(RLIMIT_FSIZE, &limit);
            ::signal(SIGXFSZ, handler);
        }
    } restore{before, old_handler};
    // Only the soft limit is lowered. Keeping the hard limit is what allows an unprivileged
    // process to raise the soft one again.
    const rlimit small{512 * 1024, before.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

    auto writer = open(1920, 1080, true);
    ASSERT_TRUE(writer);
    std::optional<std::string> failure;
    std::uint64_t n = 0;
    // Stops at the first error from either kind of write. If 120 frames pass without one, failure
    // stays empty and the comparison below fails.
    for (; n < 120 && !failure; ++n) {
        failure = writer->write_video_frame(moving_frame(1920, 1080, n), n);
        if (!failure)
            failure = writer->write_audio_block(tone_block(n), static_cast<std::int64_t>(n) * kAudioWindowFrames);
    }
    EXPECT_EQ(failure, "File too large") << "after " << n << " frames";
    // Finalizing after a failed write has to repeat the error, so a caller that looks only at this
    // result still learns that the file is incomplete.
    EXPECT_EQ(writer->finalize(), "File too large");
}

// A program killed mid-recording never finalizes: what it wrote must still be a file that
// players open, holding every frame of the fragments that were complete. Fragments close at least
// every second (30 frames); the encoder keeps a few frames back, so the newest second or two is
// what a kill loses. The writer runs in a child process that is killed once it has handed over
// its frames.
TEST_F(WriterTest, AKilledRecordingKeepsItsFinishedFragments) {
    struct Case {
        bool audio;
        std::uint64_t frames;  // written before the kill
        // Sound comes in blocks of this many frames' worth, each once its last frame is written:
        // 1 keeps it in step, 90 is an input handing out 3 s at once, the latest the mixer waits.
        std::uint64_t sound_block = 1;
    } cases[] = {
        {false, 100},
        {true, 100},
        {true, 155},
        {true, 179, 90},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.frames) + (k.audio ? " frames with sound" : " silent frames") +
                     (k.sound_block > 1 ? " in blocks of " + std::to_string(k.sound_block) : ""));
        fs::remove(path_);
        // The child sends one byte through this pipe when its frames are written, so the kill
        // comes after the last write call and not at a random moment.
        int ready[2];
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            WriterOpen opened = open_mp4_writer({path_, 64, 48, k.audio});
            // The child leaves with _exit so that it does not run the test program's exit handlers
            // or flush its copied buffers. The codes 2 to 5 tell which step failed.
            if (!std::holds_alternative<std::unique_ptr<Mp4Writer>>(opened)) ::_exit(2);
            auto& writer = std::get<std::unique_ptr<Mp4Writer>>(opened);
            for (std::uint64_t n = 0; n < k.frames; ++n) {
                if (writer->write_video_frame(moving_frame(64, 48, n), n)) ::_exit(3);
                // With blocks of 90, frame 89 brings blocks 0 to 89. The next batch would need
                // frame 179, but 179 frames end at 178, so the kill finds 89 pictures whose sound
                // has not come.
                if (!k.audio || (n + 1) % k.sound_block != 0) continue;
                for (std::uint64_t b = n + 1 - k.sound_block; b <= n; ++b)
                    if (writer->write_audio_block(tone_block(b), static_cast<std::int64_t>(b) * kAudioWindowFrames))
                        ::_exit(4);
            }
            const char done = 1;
            if (::write(ready[1], &done, 1) != 1) ::_exit(5);
            // The child waits here with the writer alive. Returning would destroy it, and the file
            // would no longer be that of a killed program.
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char got = 0;
        ssize_t n = 0;
        // The parent has closed its own write end, so a child that exits early makes this return 0
        // instead of blocking.
        while ((n = ::read(ready[0], &got, 1)) < 0 && errno == EINTR) {
        }
        ::close(ready[0]);
        ::kill(child, SIGKILL);
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        // Asserted only after the child has been reaped, so a failure leaves no process behind and
        // can report the exit code.
        ASSERT_EQ(n, 1) << "the child wrote its frames (exit " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1)
                        << ")";
        ASSERT_TRUE(WIFSIGNALED(status));

        const auto streams = probe_streams(path_);
        const auto video = stream_of(streams, "video");
        ASSERT_TRUE(video.is_object());
        EXPECT_EQ(video.value("codec_name", ""), "h264");
        const int kept = std::stoi(video.value("nb_read_frames", "0"));
        // Sound coming in blocks ends fragments of its own at other places.
        if (k.sound_block == 1) {
            EXPECT_EQ(kept % 30, 0) << kept << " frames: whole fragments only";
        }
        EXPECT_GE(kept, static_cast<int>(k.frames) - 60) << "at most two seconds lost";
        // Since 100 frames must keep at least 40, fewer than 100 and a multiple of 30, either 60
        // or 90 is accepted.
        EXPECT_LT(kept, static_cast<int>(k.frames));
        const auto sound = stream_of(streams, "audio");
        EXPECT_EQ(sound.is_object(), k.audio);
        if (sound.is_object()) {
            EXPECT_LE(std::stod(sound.value("duration", "0")), kept / 30.0 + kAacFrameSeconds)
                << "no sound past the last picture";
        }
        // Every kept frame decodes, from the start and from a point in the middle.
        // Frames as decoded, none repeated to fill a constant rate up to where the sound ends.
        const std::string all = decode(path_, {"-an", "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "gray"});
        // Gray output has one byte per pixel, so each decoded frame adds 64 * 48 = 3072 bytes.
        EXPECT_EQ(all.size(), std::size_t{64} * 48 * static_cast<std::size_t>(kept));
        // With 90 frames kept this is 45 / 30 = "1.500000" seconds, and about 45 frames should
        // follow it. Placing -ss before -i makes ffmpeg seek in the file, which tests more than
        // decoding from the start.
        const std::string middle = std::to_string(kept / 2 / 30.0);
        const Ran seek = run_program({"ffmpeg", "-v", "error", "-nostdin", "-ss", middle, "-i", path_, "-an",
                                      "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
        EXPECT_EQ(seek.status, 0);
        EXPECT_NEAR(static_cast<double>(seek.out.size()) / (64 * 48), kept / 2.0, 1.0) << "frames after " << middle;
    }
}

TEST_F(WriterTest, SetUpFailuresAnswerTheLibrarysText) {
    struct Case {
        const char* what;
        WriterConfig config;
        const char* text;
        bool file_made;  // the refusal came from the encoder, after the file was created
    } cases[] = {
        {"a missing folder", {dir_ + "/gone/capture.mp4", 16, 16, false}, "No such file or directory", false},
        {"an unknown preset", {path_, 16, 16, true, "sluggish"}, "Invalid argument", true},
        {"an odd width", {path_, 15, 16, false}, "Invalid argument", false},
        {"an odd height", {path_, 16, 15, true}, "Invalid argument", false},
        {"no picture", {path_, 0, 0, false}, "Invalid argument", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // Starts each case without a file, so the last check speaks for this case alone.
        fs::remove(path_);
        WriterOpen opened = open_mp4_writer(k.config);
        ASSERT_TRUE(std::holds_alternative<std::string>(opened));
        EXPECT_EQ(std::get<std::string>(opened), k.text);
        // Separates refusals made before anything touches the disk from the one that leaves a
        // created file behind.
        EXPECT_EQ(fs::exists(path_), k.file_made);
    }
}

}  // namespace
}  // namespace glimmora::recording
