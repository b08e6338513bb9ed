/*
 * Serves the files of a stored AI task: reads the result's bytes, passes it to the clipboard or
 * copies it to a chosen path, and opens the submitted image or its folder. The task is looked up
 * anew on each call, so no state is kept between calls. A result's path goes through open_result,
 * which checks the name and the file type first; originals go through the store's own checks
 * instead. Clipboard, dialog and opening programs are callbacks, reached only after those checks
 * have passed.
 */
#include "ai/results.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <utility>

#include "encode/jpeg.h"
#include "encode/png.h"
#include "util/files.h"

namespace glimmora {

namespace {

constexpr char kInvalidSavePath[] = "保存路径无效";
constexpr char kResultPrefix[] = "Glimmora-AI-";
constexpr char kResultSuffix[] = ".png";

std::string file_name_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The task's result file opened for reading: only a regular file under a result's name, the
// last step never through a link (a FIFO never blocks the open).
Res<int> open_result(const AiTask& task) {
    if (!task.result_path || !is_ai_result_file_name(file_name_of(*task.result_path)))
        return AppError::msg(kAiResultUnavailable);
    const int fd = ::open(task.result_path->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // A link as the last step fails with ELOOP because of O_NOFOLLOW and counts as no result;
        // other failures, such as ENOENT for a removed file, keep their own I/O error.
        if (errno == ELOOP) return AppError::msg(kAiResultUnavailable);
        return io_error_from_errno(errno);
    }
    struct stat st{};
    // The type is asked of the open descriptor, not of the path, so the answer is about the very
    // file that was opened. On success the descriptor is returned bare and the caller has to close
    // it.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return AppError::msg(kAiResultUnavailable);
    }
    return fd;
}

// The result's bytes, held whole: only what the worker could have saved, a file no larger than
// kAiResultCap. A larger one under a result's name is refused on its size, before anything is
// read, and one that grows meanwhile once the cap is passed.
Res<std::vector<std::uint8_t>> read_result(int fd) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return io_error_from_errno(errno);
    if (static_cast<std::uint64_t>(st.st_size) > kAiResultCap) return AppError::msg(kAiResultUnavailable);
    std::vector<std::uint8_t> bytes;
    try {
        // Reserving may throw as well, so it sits inside the try; running out of memory becomes
        // ENOMEM.
        bytes.reserve(static_cast<std::size_t>(st.st_size));
        std::uint8_t buf[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR) continue;
                return io_error_from_errno(errno);
            }
            if (n == 0) break;
            bytes.insert(bytes.end(), buf, buf + n);
            // At most one buffer, 65536 bytes, can be held beyond the cap before this stops the
            // loop.
            if (bytes.size() > kAiResultCap) return AppError::msg(kAiResultUnavailable);
        }
    } catch (const std::bad_alloc&) {
        return io_error_from_errno(ENOMEM);
    }
    return bytes;
}

Res<AiTask> task_with_result(const std::string& data_dir, const std::string& id) {
    auto task = find_ai_task(data_dir, id);
    if (!task) return task;
    if (!task.value().result_path) return AppError::msg(kAiResultUnavailable);
    return task;
}

}  // namespace

bool is_ai_result_file_name(const std::string& name) {
    const std::string prefix = kResultPrefix, suffix = kResultSuffix;
    // The length test comes first, so the subtraction below cannot wrap. It is strict: the two
    // parts take 12 and 4 bytes, so the bare 16-byte "Glimmora-AI-.png" is refused and at least
    // one byte is needed between them.
    return name.size() > prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

Res<std::vector<std::uint8_t>> ai_result_bytes(const std::string& data_dir, const std::string& id) {
    auto task = task_with_result(data_dir, id);
    if (!task) return task.error();
    auto fd = open_result(task.value());
    if (!fd) return fd.error();
    UniqueFd owned(fd.value());
    return read_result(owned.get());
}

VoidRes copy_ai_result(const std::string& data_dir, const std::string& id, const ClipboardImageCopy& copy) {
    auto bytes = ai_result_bytes(data_dir, id);
    if (!bytes) return bytes.error();
    auto image = decode_image(bytes.value(), kAiResultPixelLimit);
    if (!image) return image.error();
    // The clipboard's PNG must be a PNG: a result the service sent as JPEG is encoded anew.
    if (is_png(bytes.value())) return copy(image.value(), bytes.value());
    auto png = encode_png(image.value(), false);
    if (!png) return png.error();
    return copy(image.value(), png.value());
}

Res<std::optional<std::string>> save_ai_result_as(const std::string& data_dir, const std::string& id,
                                                  const std::string& save_directory, const AiSaveDialog& dialog) {
    auto task = task_with_result(data_dir, id);
    if (!task) return task.error();
    {
        // Opened just to test it, so that an unavailable result is reported before the dialog
        // appears.
        auto fd = open_result(task.value());
        if (!fd) return fd.error();
        ::close(fd.value());
    }
    const std::string& result = *task.value().result_path;
    std::optional<std::string> chosen = dialog(save_directory, file_name_of(result));
    // A cancelled dialog is a success without a path; an empty answer, tested next, is an error.
    if (!chosen) return std::optional<std::string>{};
    if (chosen->empty()) return AppError::msg(kInvalidSavePath);
    if (auto r = copy_file_atomic(result, *chosen, 0644); !r) return r.error();
    return chosen;
}

VoidRes open_ai_original(const std::string& data_dir, const std::string& id,
                         const std::function<VoidRes(const std::string&)>& open_file,
                         const std::function<VoidRes(const std::string&)>& open_folder) {
    auto found = find_ai_task(data_dir, id);
    if (!found) return found.error();
    const AiTask& task = found.value();
    auto file = checked_original_file(data_dir, task, task.original_path);
    if (!file) return AppError::msg(kAiOriginalGone);
    if (task.multi_image) {
        UniqueFd folder(open_original_folder(data_dir, task, file->in_task_folder));
        if (folder.get() < 0) return AppError::msg(kAiOriginalGone);
        const auto slash = task.original_path.rfind('/');
        // Cuts the last step off: a path of "/a/b/1.png" hands "/a/b" to open_folder.
        return open_folder(task.original_path.substr(0, slash));
    }
    // O_NONBLOCK keeps a FIFO at this path from stalling the open; the fstat below then refuses
    // it.
    UniqueFd image(open_original_file(data_dir, task, *file, O_RDONLY | O_NONBLOCK | O_NOCTTY));
    struct stat st{};
    if (image.get() < 0 || ::fstat(image.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return AppError::msg(kAiOriginalGone);
    return open_file(task.original_path);
}

}  // namespace glimmora
