// Recordings an earlier run left behind. The scratch file of a recording is written so that what
// was captured survives a crash; a run that ended before saving it (killed, or its save failed
// and the program was closed) leaves it in its session's folder. At the next start each one is
// saved into the save folder under the usual name, the way a finished recording is.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/app_error.h"

namespace glimmora::recording {

struct RecoveryHost {
    std::function<std::string()> save_folder;
    // A fresh name in the folder, reserved as an empty file.
    std::function<Res<std::string>(const std::string& folder)> reserve_save_path;
};

struct RecoveredRecording {
    std::string scratch;               // where the recording was found
    std::optional<std::string> saved;  // where it is now, when the save succeeded
    // Why it was not saved, or why the saved scratch could not be removed or moved aside: it stays
    // as `scratch` for the next start.
    std::optional<std::string> error;
    // Where the scratch was moved because some of it could not be read ("capture.mp4.roto", ...):
    // media tools may mend it, and no later start reads it again.
    std::optional<std::string> kept_aside;
};

// Looks through the session folders under `recordings_root` (named by session ids; nothing else
// there is touched, nothing followed through a link). A folder locked by a session (of any
// process: see RecordingSession::scratch_dir) is left as it is, and so is another user's folder
// or scratch. Within a scratch:
// - nothing, or only whole boxes of the kinds the writer makes (the last possibly cut short)
//   without media, as a kill before the first fragment leaves it: removed;
// - whole fragments: they are copied into the save folder (a fragment the crash cut short is left
//   out), from the file that was measured, and the scratch is removed once the copy is on disk;
// - anything else (damaged, of another layout, or whole fragments behind a damaged box): the
//   readable front, if any, is saved and the scratch is kept aside (`kept_aside`).
// A scratch whose folder does not let it be removed is not saved (`error`), lest every start save
// it again. Then every empty session folder goes. The folder of this process's own session,
// whatever its phase, is left alone.
std::vector<RecoveredRecording> recover_recordings(const std::string& recordings_root, const RecoveryHost& host);

// How many leading bytes of the MP4 file open as `fd` a player can use: its whole top-level
// boxes, less a fragment header whose media never got written. 0 when that holds no frames (no
// header or no media).
std::uint64_t playable_mp4_length(int fd);

}  // namespace glimmora::recording
