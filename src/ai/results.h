// What the AI tab does with a task's files: the result's bytes, the result on the clipboard, a
// copy of it where the user chooses, and the submitted image (or a collection's folder) opened
// with the user's program. None of these changes the record or asks the service anything.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ai/task_store.h"
#include "encode/image.h"
#include "util/app_error.h"

namespace glimmora {

inline constexpr char kAiResultUnavailable[] = "结果暂不可用";
inline constexpr char kAiOriginalGone[] = "原图已经不存在";

// Whether a file name is one the worker gives a result: "Glimmora-AI-" … ".png".
bool is_ai_result_file_name(const std::string& name);

// The result file's bytes, unchanged. kAiResultUnavailable when the task has no result, its
// resultPath names no regular "Glimmora-AI-….png" file (a link there is never followed) or the
// file is larger than kAiResultCap (refused unread); the I/O error when it cannot be read
// (removed, for instance).
Res<std::vector<std::uint8_t>> ai_result_bytes(const std::string& data_dir, const std::string& id);

// The result on the clipboard: the pixels (decoded within kAiResultPixelLimit) and a PNG, the
// file's own bytes when it is one, else the pixels encoded as PNG. The file is read as
// ai_result_bytes reads it, and refused as it refuses.
using ClipboardImageCopy = std::function<VoidRes(const RgbaImage& image, const std::vector<std::uint8_t>& png)>;
VoidRes copy_ai_result(const std::string& data_dir, const std::string& id, const ClipboardImageCopy& copy);

// The native save dialog: start folder and proposed name; none when cancelled, an empty text
// when its answer is no path.
using AiSaveDialog = std::function<std::optional<std::string>(const std::string& folder, const std::string& name)>;
// A copy of the result where the user chooses (0644, replacing a file there only once the copy
// is whole), streamed: a file of any size is copied without being held in memory. None when the
// dialog was cancelled; "保存路径无效" for an answer that is no path.
Res<std::optional<std::string>> save_ai_result_as(const std::string& data_dir, const std::string& id,
                                                  const std::string& save_directory, const AiSaveDialog& dialog);

// The task's first image, or for a collection the folder holding its images, handed to
// `open_file` or `open_folder`. kAiOriginalGone when it is not where the store put it (an
// edited record) or no longer there.
VoidRes open_ai_original(const std::string& data_dir, const std::string& id,
                         const std::function<VoidRes(const std::string&)>& open_file,
                         const std::function<VoidRes(const std::string&)>& open_folder);

}  // namespace glimmora
