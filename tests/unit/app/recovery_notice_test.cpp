// What the toast tells the user after start-up dealt with recordings an earlier run left.
#include <gtest/gtest.h>

#include "app/app.h"

using namespace glimmora;

namespace {

using recording::RecoveredRecording;

// The fields are, in order, the scratch file, where the recording was saved, the error, and where
// the scratch was moved aside. This one is the plain success, with no error and nothing moved.
RecoveredRecording saved(const std::string& scratch, const std::string& to) {
    return {scratch, to, std::nullopt, std::nullopt};
}
// No destination and an error: the recording is still in its scratch file, so that is the path to
// show.
RecoveredRecording kept(const std::string& scratch) {
    return {scratch, std::nullopt, "No space left on device", std::nullopt};
}
// Some of it could not be read: its readable front saved (or none) and the scratch moved aside.
RecoveredRecording kept_aside(const std::string& scratch, std::optional<std::string> to) {
    return {scratch, std::move(to), std::nullopt, scratch + ".roto"};
}
// Saved, but the scratch would not go.
RecoveredRecording left(const std::string& scratch, const std::string& to) {
    // Having a destination is not enough to count as success; the error beside it makes the notice
    // point at the scratch.
    return {scratch, to, "Is a directory", std::nullopt};
}

TEST(RecoveryNotice, SaysWhereTheRecordingsWentOrWhereTheyStay) {
    const std::string videos = "/home/ana/Vídeos";
    // A wanted notice lists the title, the text, whether it reports a problem, and the path it
    // opens. One problem outweighs any number of saved recordings: with one saved and one kept,
    // the toast names /r/b/capture.mp4. If the scratch was moved aside, the .roto path is shown,
    // even when a readable front was saved. With several saved and no problem, the text is the
    // folder but the path is the first file.
    struct Case {
        const char* what;
        std::vector<RecoveredRecording> found;
        std::optional<ToastNotice> want;
    } cases[] = {
        {"nothing left over", {}, std::nullopt},
        {"one saved",
         {saved("/r/a/capture.mp4", videos + "/pavolkin-1.mp4")},
         ToastNotice{"Grabación recuperada", videos + "/pavolkin-1.mp4", false, videos + "/pavolkin-1.mp4"}},
        {"several saved: the folder, opened at the first",
         {saved("/r/a/capture.mp4", videos + "/pavolkin-1.mp4"), saved("/r/b/capture.mp4", videos + "/pavolkin-2.mp4")},
         ToastNotice{"Grabaciones recuperadas", videos, false, videos + "/pavolkin-1.mp4"}},
        {"one kept among saved ones: where it stays",
         {saved("/r/a/capture.mp4", videos + "/pavolkin-1.mp4"), kept("/r/b/capture.mp4")},
         ToastNotice{"No se pudo guardar la grabación recuperada", "/r/b/capture.mp4", true, "/r/b/capture.mp4"}},
        {"one kept aside, nothing of it saved: where it went",
         {kept_aside("/r/a/capture.mp4", std::nullopt)},
         ToastNotice{"No se pudo guardar la grabación recuperada", "/r/a/capture.mp4.roto", true,
                     "/r/a/capture.mp4.roto"}},
        {"one kept aside after its front was saved: where the rest went",
         {saved("/r/a/capture.mp4", videos + "/pavolkin-1.mp4"),
          kept_aside("/r/b/capture.mp4", videos + "/pavolkin-2.mp4")},
         ToastNotice{"No se pudo guardar la grabación recuperada", "/r/b/capture.mp4.roto", true,
                     "/r/b/capture.mp4.roto"}},
        {"one saved whose scratch would not go: where it stays",
         {left("/r/a/capture.mp4", videos + "/pavolkin-1.mp4")},
         ToastNotice{"No se pudo guardar la grabación recuperada", "/r/a/capture.mp4", true, "/r/a/capture.mp4"}},
    };
    for (const auto& c : cases) EXPECT_EQ(recovery_notice(c.found, videos), c.want) << c.what;
}

}  // namespace
