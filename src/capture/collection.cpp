/*
 * Keeps a set of captured pictures as PNG files on disk, from the first capture until the set is
 * handed over as a task or thrown away. The usual path is begin, then next for each picture with
 * resume in between, and finally done or exit. One mutex guards the collection and a busy flag;
 * the flag stays claimed while pictures are written or enqueued with the mutex released. Status
 * goes out as a snapshot copied under the lock and published after it. The hooks supply the
 * cropping, windows and storage, so they must be installed before captures begin.
 */
#include "capture/collection.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "shell/shell.h"
#include "util/files.h"
#include "util/json.h"
#include "util/uuid.h"

namespace glimmora {

namespace {

constexpr const char* kBusy = "正在处理，请稍候";

// Files are deleted after the lock is released: nothing waits for the disk under it.
void delete_files(const std::vector<std::string>& paths) {
    for (const auto& p : paths) (void)remove_collection_item_file(p);
}

}  // namespace

std::string collection_status_json(const Collection& c) {
    OrderedJson j = OrderedJson::object();
    j["active"] = c.active;
    j["count"] = c.items.size();
    return j.dump();
}

// Takes the count before the new picture is added, so a collection already holding
// kCollectionLimit pictures refuses the next one.
VoidRes check_collection_limit(std::size_t count) {
    if (count >= kCollectionLimit) return AppError::msg("最多支持10张图片整理");
    return Ok{};
}

// A file that is already gone is an error too; the callers here discard the result, as cleanup is
// best effort.
VoidRes remove_collection_item_file(std::string path) {
    if (::unlink(path.c_str()) != 0) return AppError::io(std::strerror(errno));
    return Ok{};
}

CollectionState::CollectionState(CollectionHooks hooks) : hooks_(std::move(hooks)) {}

Collection CollectionState::snapshot() const {
    std::lock_guard<std::mutex> g(mu_);
    return c_;
}

bool CollectionState::active() const {
    std::lock_guard<std::mutex> g(mu_);
    return c_.active;
}

// The unused lock parameter makes callers show that they hold mu_. A busy collection is refused at
// once instead of waited for; wait_idle is the waiting counterpart.
VoidRes CollectionState::claim_busy(std::unique_lock<std::mutex>&) {
    if (busy_) return AppError::msg(kBusy);
    busy_ = true;
    return Ok{};
}

void CollectionState::release_busy(std::unique_lock<std::mutex>&) {
    busy_ = false;
    // Wakes exit and resume, which may both be waiting.
    idle_.notify_all();
}

void CollectionState::wait_idle(std::unique_lock<std::mutex>& lock) {
    // The wait gives up mu_ while it sleeps, so the running operation can lock it again and
    // finish. The predicate is rechecked on waking, in case another operation has claimed the flag
    // meanwhile.
    idle_.wait(lock, [this] { return !busy_; });
}

// Called with mu_ released and the busy flag claimed, because it works on the disk. A fresh UUID
// names each file, which keeps pictures from overwriting one another.
Res<std::string> CollectionState::write_image(const RgbaImage& image) {
    const std::string folder = hooks_.folder();
    if (auto r = claim_private_dir(folder); !r) return r.error();
    auto id = uuid_v4_hyphenated();
    if (!id) return id.error();
    const std::string path = folder + "/" + id.value() + ".png";
    // A failed write may leave part of a file behind, so the path is removed before the error is
    // returned.
    if (auto r = hooks_.write_png(path, image); !r) {
        (void)remove_collection_item_file(path);
        return r.error();
    }
    return path;
}

Res<std::string> CollectionState::write_region(const Rect& region, const std::vector<Anotacion>& annotations) {
    auto cut = hooks_.crop(region);
    if (!cut) return cut.error();
    RgbaImage image = std::move(cut).value();
    if (!annotations.empty()) render_annotations(image, annotations);
    auto path = write_image(image);
    // Stored after the file exists, so a failed attempt leaves the previous region in place.
    if (path) hooks_.store_last_region(region);
    return path;
}

Res<std::string> CollectionState::begin() {
    // Comes before any change of state: without a window the collection stays as it was. Pictures
    // already collected are kept, since begin does not clear them.
    if (auto r = hooks_.ensure_window(); !r) return r.error();
    Collection snap;
    {
        std::lock_guard<std::mutex> g(mu_);
        c_.active = true;
        c_.capturing = true;
        snap = c_;
    }
    hooks_.publish(snap);
    return collection_status_json(snap);
}

void CollectionState::ready() {
    Collection snap;
    {
        std::lock_guard<std::mutex> g(mu_);
        // publish_collection_status keeps the window hidden until this is set, even when the
        // collection is active.
        c_.window_ready = true;
        snap = c_;
    }
    hooks_.publish(snap);
}

Res<std::string> CollectionState::next(const Rect& region, const std::vector<Anotacion>& annotations) {
    std::unique_lock<std::mutex> lock(mu_);
    // All refusals come before the flag is claimed, so these early returns have nothing to
    // release.
    if (busy_) return AppError::msg(kBusy);
    if (!c_.active || !c_.capturing) return AppError::msg("没有待收集的截图");
    if (auto r = check_collection_limit(c_.items.size()); !r) return r.error();
    (void)claim_busy(lock);
    // While the picture is written, the busy flag makes next, done and add_scroll_result refuse
    // and exit and resume wait; status and snapshot can still lock mu_ and answer.
    lock.unlock();
    auto path = write_region(region, annotations);
    lock.lock();
    if (!path) {
        // The overlays stay on screen for another try.
        release_busy(lock);
        return path.error();
    }
    c_.items.push_back(path.value());
    // A further next is refused until capturing is set again.
    c_.capturing = false;
    const Collection snap = c_;
    release_busy(lock);
    // Must precede parking: the refresh it causes locks mu_ again, and a std::mutex locked twice
    // by one thread is undefined behaviour.
    lock.unlock();
    // Parking refreshes the status, which brings the toolbar back.
    hooks_.park_overlays();
    return collection_status_json(snap);
}

// Hands the collection over, after adding a last picture when a region is given. The busy flag
// then stays claimed from that write through the enqueue, so the list cannot gain or lose pictures
// through the other operations in between.
Res<std::string> CollectionState::done(const std::optional<Rect>& region, const std::vector<Anotacion>& annotations,
                                       const EnqueueCollection& enqueue) {
    std::unique_lock<std::mutex> lock(mu_);
    if (busy_) return AppError::msg(kBusy);
    if (!c_.active) return AppError::msg("尚未开始收集");
    std::optional<std::string> added;
    if (region) {
        if (auto r = check_collection_limit(c_.items.size()); !r) return r.error();
        (void)claim_busy(lock);
        lock.unlock();
        auto path = write_region(*region, annotations);
        lock.lock();
        if (!path) {
            release_busy(lock);
            return path.error();
        }
        added = path.value();
        c_.items.push_back(*added);
    }
    if (c_.items.empty()) {
        if (busy_) release_busy(lock);
        return AppError::msg("请先收集截图");
    }
    // Already claimed when a region was written above; claiming twice would fail.
    if (!busy_) (void)claim_busy(lock);
    // A copy, so that enqueue can read the paths without the lock.
    const std::vector<std::string> items = c_.items;
    lock.unlock();
    // The task copies every picture before it answers, so ours may go afterwards.
    auto task = enqueue(items);
    lock.lock();
    if (!task) {
        // Only the picture this call added is taken back; the collection stays as it was.
        if (added) {
            // Searches by path, which is unique, instead of relying on the position in the list.
            auto it = std::find(c_.items.begin(), c_.items.end(), *added);
            if (it != c_.items.end()) c_.items.erase(it);
        }
        release_busy(lock);
        lock.unlock();
        if (added) (void)remove_collection_item_file(*added);
        return task.error();
    }
    std::vector<std::string> gone = std::move(c_.items);
    // A moved-from vector has an unspecified content, so it is emptied explicitly.
    c_.items.clear();
    c_.active = false;
    const Collection snap = c_;
    release_busy(lock);
    lock.unlock();
    // The list was emptied under the lock first, so no later snapshot names a file that is being
    // deleted.
    delete_files(gone);
    hooks_.publish(snap);
    hooks_.park_overlays();
    // The centre of the last stored region: x 100 with width 50 gives 125. It may come from an
    // earlier capture when this call had no region, and without a stored region the anchor stays
    // empty.
    std::optional<std::pair<double, double>> anchor;
    if (auto last = hooks_.last_region())
        anchor = std::make_pair(static_cast<double>(last->x) + static_cast<double>(last->width) * 0.5,
                                static_cast<double>(last->y) + static_cast<double>(last->height) * 0.5);
    hooks_.submission_feedback(anchor);
    return task;
}

void CollectionState::exit() {
    std::vector<std::string> gone;
    Collection snap;
    {
        std::unique_lock<std::mutex> lock(mu_);
        // Waits instead of refusing: a picture being written by next joins the list first and is
        // then deleted with the others, so no file is left behind.
        wait_idle(lock);
        gone = std::move(c_.items);
        c_.items.clear();
        c_.active = false;
        snap = c_;
    }
    delete_files(gone);
    hooks_.publish(snap);
    hooks_.park_overlays();
}

VoidRes CollectionState::resume() {
    {
        std::unique_lock<std::mutex> lock(mu_);
        wait_idle(lock);
        // Needs an active collection whose last capture has ended. Nothing is changed here; the
        // overlay is opened after the lock is released, so the hook may call back into this
        // object.
        if (!c_.active || c_.capturing) return AppError::msg("当前不能继续收集截图");
        if (auto r = check_collection_limit(c_.items.size()); !r) return r.error();
    }
    return hooks_.open_capture_overlay();
}

std::string CollectionState::status() const {
    std::lock_guard<std::mutex> g(mu_);
    return collection_status_json(c_);
}

// Needs no begin: a finished scroll capture can start a collection by itself. It writes the
// picture directly, without cropping or annotations, and leaves the last region alone.
VoidRes CollectionState::add_scroll_result(const RgbaImage& image) {
    if (auto r = hooks_.ensure_window(); !r) return r.error();
    std::unique_lock<std::mutex> lock(mu_);
    if (busy_) return AppError::msg(kBusy);
    if (auto r = check_collection_limit(c_.items.size()); !r) return r.error();
    (void)claim_busy(lock);
    lock.unlock();
    auto path = write_image(image);
    lock.lock();
    if (!path) {
        release_busy(lock);
        return path.error();
    }
    c_.items.push_back(path.value());
    c_.active = true;
    // Keeps the collection window hidden in the status published below, until a refresh clears the
    // flag.
    c_.capturing = true;
    const Collection snap = c_;
    release_busy(lock);
    lock.unlock();
    hooks_.publish(snap);
    return Ok{};
}

// Publishes even when the value did not change, which lets refresh bring the window back in line
// with the state.
void CollectionState::set_capturing(bool on) {
    Collection snap;
    {
        std::lock_guard<std::mutex> g(mu_);
        c_.capturing = on;
        snap = c_;
    }
    hooks_.publish(snap);
}

void CollectionState::refresh() { set_capturing(false); }
void CollectionState::mark_capturing() { set_capturing(true); }

namespace {

// Sets just the publishing hook; the rest arrive through install_collection_hooks.
CollectionHooks default_hooks() {
    CollectionHooks h;
    h.publish = publish_collection_status;
    return h;
}

}  // namespace

CollectionState& collection() {
    // Created on first use, which C++ makes thread-safe, and shared by the whole process.
    static CollectionState s(default_hooks());
    return s;
}

void CollectionState::install(CollectionHooks hooks) {
    std::lock_guard<std::mutex> g(mu_);
    hooks_ = std::move(hooks);
}

void install_collection_hooks(CollectionHooks hooks) {
    // Fills in the standard publisher when the caller gives none, since the state changes call it
    // without checking.
    if (!hooks.publish) hooks.publish = publish_collection_status;
    collection().install(std::move(hooks));
}

void publish_collection_status(const Collection& snapshot) {
    (void)shell::emit("glimmora://collection", collection_status_json(snapshot));
    // The event goes out even when the window does not exist yet. The window is shown for an
    // active, ready collection between captures and hidden in every other case.
    if (auto w = shell::get_window("collection")) {
        if (snapshot.active && !snapshot.capturing && snapshot.window_ready) (void)w->show();
        else (void)w->hide();
    }
}

void refresh_collection_status() { collection().refresh(); }
void mark_collection_capturing() { collection().mark_capturing(); }
bool collection_active() { return collection().active(); }

}  // namespace glimmora
