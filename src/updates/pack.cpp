/*
 * Builds a gzip-compressed tar in memory: libarchive hands its output to a callback that appends
 * it to a string. Each file is read whole, then written as a header and its data; the first
 * failure drops the whole package.
 */
#include "updates/pack.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

#include "util/files.h"

namespace glimmora {

namespace {

struct WriterFree {
    void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// Returning the full count tells libarchive that the block was taken.
la_ssize_t append(archive*, void* out, const void* buf, size_t n) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(buf), n);
    return static_cast<la_ssize_t>(n);
}

}  // namespace

Res<std::string> pack_files(const std::vector<PackedFile>& files) {
    // Declared before the archive handle and so destroyed after it: freeing the handle on an early
    // return may still write through append.
    std::string out;
    std::unique_ptr<archive, WriterFree> a(archive_write_new());
    if (!a || archive_write_add_filter_gzip(a.get()) != ARCHIVE_OK ||
        archive_write_set_format_pax_restricted(a.get()) != ARCHIVE_OK ||
        archive_write_open(a.get(), &out, nullptr, append, nullptr) != ARCHIVE_OK)
        return AppError::msg("无法打包程序文件");
    for (const PackedFile& f : files) {
        auto content = read_file(f.path);
        if (const int* err = std::get_if<int>(&content)) return io_error_from_errno(*err);
        const std::string& bytes = std::get<std::string>(content);
        std::unique_ptr<archive_entry, EntryFree> e(archive_entry_new());
        archive_entry_set_pathname(e.get(), f.name.c_str());
        archive_entry_set_filetype(e.get(), AE_IFREG);
        archive_entry_set_perm(e.get(), f.mode);
        archive_entry_set_size(e.get(), static_cast<la_int64_t>(bytes.size()));
        if (archive_write_header(a.get(), e.get()) != ARCHIVE_OK ||
            archive_write_data(a.get(), bytes.data(), bytes.size()) != static_cast<la_ssize_t>(bytes.size()))
            return AppError::msg("无法打包程序文件");
    }
    // Closing writes the end of the tar and of the gzip stream, so `out` is complete only after it
    // succeeds.
    if (archive_write_close(a.get()) != ARCHIVE_OK) return AppError::msg("无法打包程序文件");
    return out;
}

}  // namespace glimmora
