// The multi-capture collection: up to ten pictures gathered one capture after another and handed
// to the AI service together, its status, and whether a capture for it is on screen (which keeps
// its toolbar window hidden).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture/rect.h"
#include "encode/anotacion.h"
#include "encode/image.h"
#include "util/app_error.h"

namespace glimmora {

struct Collection {
    std::vector<std::string> items;  // image paths, oldest first, at most 10
    bool active = false;
    bool capturing = false;  // a capture for it is on screen
    bool window_ready = false;
};

constexpr std::size_t kCollectionLimit = 10;

std::string collection_status_json(const Collection& snapshot);
// "最多支持10张图片整理" when `count` images are already held.
VoidRes check_collection_limit(std::size_t count);
// Deletes one collected picture; the caller decides whether the outcome matters.
VoidRes remove_collection_item_file(std::string path);

// What the collection needs of the rest of the program.
struct CollectionHooks {
    // The folder the pictures go to; made private to the user when missing.
    std::function<std::string()> folder;
    // Cuts a region out of the frozen screens.
    std::function<Res<RgbaImage>(const Rect&)> crop;
    std::function<VoidRes(const std::string& path, const RgbaImage&)> write_png;
    std::function<void(const Rect&)> store_last_region;
    std::function<std::optional<Rect>()> last_region;
    // Emits the status and shows or hides the toolbar window (never called under the lock).
    std::function<void(const Collection&)> publish;
    std::function<void()> park_overlays;
    std::function<VoidRes()> ensure_window;
    std::function<VoidRes()> open_capture_overlay;
    // The "work has started" popup, at a point in desktop pixels or at its default place.
    std::function<void(std::optional<std::pair<double, double>>)> submission_feedback;
};

// Creates the AI task from the pictures (copying them before it returns); answers the task as JSON.
using EnqueueCollection = std::function<Res<std::string>(const std::vector<std::string>& items)>;

// The collection's state behind its own lock. The picture work (crop, drawing, PNG encoding, the
// AI task's creation) runs with the lock released while `busy` keeps a second adder out, so that
// the freeze worker, the toolbar's status and the main thread never wait for an encode. Nothing
// that publishes, parks or opens windows runs under the lock, and no other lock is taken under it.
class CollectionState {
public:
    explicit CollectionState(CollectionHooks hooks);
    // Before any other call: the hooks are read without the lock afterwards.
    void install(CollectionHooks hooks);

    Collection snapshot() const;
    bool active() const;

    // The commands; each answers the status JSON, null or the task, or the product's text.
    Res<std::string> begin();
    void ready();
    Res<std::string> next(const Rect& region, const std::vector<Anotacion>& annotations);
    Res<std::string> done(const std::optional<Rect>& region, const std::vector<Anotacion>& annotations,
                          const EnqueueCollection& enqueue);
    void exit();
    VoidRes resume();
    std::string status() const;

    // The stitched picture of a scrolling capture; starts a collection when none runs.
    VoidRes add_scroll_result(const RgbaImage& image);

    void refresh();
    void mark_capturing();

private:
    // Claims the right to add; "正在处理，请稍候" while another adder holds it.
    VoidRes claim_busy(std::unique_lock<std::mutex>& lock);
    void release_busy(std::unique_lock<std::mutex>& lock);
    // Waits until no adder runs (never called on the main thread).
    void wait_idle(std::unique_lock<std::mutex>& lock);
    // Writes the picture as a new file of the collection; the path, or why not (no file left).
    Res<std::string> write_image(const RgbaImage& image);
    Res<std::string> write_region(const Rect& region, const std::vector<Anotacion>& annotations);
    void set_capturing(bool on);

    CollectionHooks hooks_;
    mutable std::mutex mu_;
    std::condition_variable idle_;
    Collection c_;
    bool busy_ = false;
};

// The program's one collection; the app installs its hooks at start-up, before any page runs.
void install_collection_hooks(CollectionHooks hooks);
CollectionState& collection();

// The capture paths' calls (any thread).
void publish_collection_status(const Collection& snapshot);
void refresh_collection_status();
void mark_collection_capturing();
bool collection_active();

}  // namespace glimmora
