// The AI task paths where the user waits on the disk or the decoder:
//
// - Finishing a collection of ten 3840x2160 screenshots: the collection hands its pictures to a
//   new multi-image task, which copies them into the task's folder and saves tasks.json under the
//   AI-task lock. Reported: the whole call and, separately, how long the AI-task lock was held
//   during it, seen by a prober thread that keeps trying the lock and times each refusal until it
//   gets it (nothing else takes the lock here, so every refusal is the call's hold). The sign-in
//   is a session in memory and the worker start only counts, so no network or thread runs.
// - The check of a downloaded result before it is saved: a PNG of just under 20 MiB of noise
//   (so it does not compress), decoded within the result's pixel cap.
//
// Both work in a folder under /tmp, which should lie on the same kind of disk as the user's data.
#include <benchmark/benchmark.h>
#include <png.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "account/auth_state.h"
#include "ai/submission.h"
#include "ai/task_store.h"
#include "ai/worker.h"
#include "capture/collection.h"
#include "encode/png.h"
#include "screenshot_picture.h"
#include "util/files.h"

namespace {

using namespace glimmora;
using Clock = std::chrono::steady_clock;

std::int64_t since_ns(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
}

std::string temp_root(const char* name) {
    std::string tmpl = std::string("/tmp/glimmora-bench-") + name + "-XXXXXX";
    return ::mkdtemp(tmpl.data());
}

// Random bytes, `channels` to a pixel; a fourth channel is opaque.
std::vector<std::uint8_t> noise_pixels(std::uint32_t width, std::uint32_t height, std::uint32_t channels) {
    std::vector<std::uint8_t> pixels(std::size_t{width} * height * channels);
    std::uint64_t seed = 0x2545f4914f6cdd1dull;
    for (std::size_t i = 0; i < pixels.size(); i += 8) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        for (std::size_t k = 0; k < 8 && i + k < pixels.size(); ++k)
            pixels[i + k] = static_cast<std::uint8_t>(seed >> (8 * k));
    }
    if (channels == 4)
        for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
    return pixels;
}

// A full history: the 100 finished tasks the store keeps, each of three images.
std::vector<AiTask> finished_history(const std::string& data_dir) {
    std::vector<AiTask> out;
    for (int i = 0; i < static_cast<int>(kAiFinishedTasksKept); ++i) {
        char id[37];
        std::snprintf(id, sizeof id, "%08x-1111-4111-8111-111111111111", i);
        AiTask t;
        t.id = id;
        t.owner_id = "user-1";
        t.status = kAiTaskCompleted;
        t.created_at = t.updated_at = "2024-05-01T10:00:00.123+00:00";
        for (int k = 1; k <= 3; ++k)
            t.original_paths.push_back(data_dir + "/ai/originals/" + t.id + "/" + std::to_string(k) + ".png");
        t.original_path = t.original_paths.front();
        t.multi_image = true;
        t.prompt_profile = kAiMultiProfile;
        t.output_language = "en";
        t.result_path = data_dir + "/saves/Glimmora-AI-20240501-100000-" + t.id + ".png";
        t.attempt = 1;
        t.remote_job_id = "job-" + t.id;
        out.push_back(std::move(t));
    }
    return out;
}

// Times every hold of `mu` by another thread: a refused try starts the clock, getting the lock
// stops it. `settle` waits until a hold that has ended is counted.
class LockProber {
public:
    explicit LockProber(std::mutex& mu) : mu_(mu), thread_([this] { run(); }) {}
    ~LockProber() {
        stop_ = true;
        thread_.join();
    }
    void settle() const {
        while (probing_) std::this_thread::yield();
    }
    std::int64_t total_ns() const { return total_ns_; }
    std::int64_t holds() const { return holds_; }

private:
    void run() {
        while (!stop_) {
            probing_ = true;
            const auto t0 = Clock::now();
            if (mu_.try_lock()) {
                mu_.unlock();
                probing_ = false;
                std::this_thread::yield();
                continue;
            }
            mu_.lock();
            const std::int64_t ns = since_ns(t0);
            mu_.unlock();
            total_ns_ += ns;
            ++holds_;
            probing_ = false;
        }
    }

    std::mutex& mu_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> probing_{false};
    std::atomic<std::int64_t> total_ns_{0};
    std::atomic<std::int64_t> holds_{0};
    std::thread thread_;
};

// Argument 0: screenshots of windows and text (bench::screenshot_picture); 1: photographs as
// noise, which no PNG shrinks, the largest files a 3840x2160 picture gives.
void BM_CollectionDone_Ten3840x2160(benchmark::State& state) {
    const bool photo = state.range(0) != 0;
    const std::string root = temp_root("ai-done");
    const std::string data_dir = root + "/config";

    // The collection's pictures as the program writes them; encoded once, every item gets the bytes.
    RgbaImage screen = bench::screenshot_picture(3840, 2160);
    if (photo) screen.pixels = noise_pixels(3840, 2160, 4);
    const std::string shot = root + "/shot.png";
    if (auto r = write_png_file(shot, screen, screen.width, screen.height); !r) {
        state.SkipWithError(r.error().display().c_str());
        return;
    }
    auto shot_read = read_file(shot);
    if (!std::holds_alternative<std::string>(shot_read)) {
        state.SkipWithError("cannot read the encoded screenshot back");
        return;
    }
    const std::string shot_bytes = std::get<std::string>(std::move(shot_read));

    CollectionHooks h;
    h.folder = [&] { return root + "/cache/collection"; };
    h.crop = [&](const Rect&) -> Res<RgbaImage> { return RgbaImage(screen); };
    h.write_png = [&](const std::string& path, const RgbaImage&) { return write_file_atomic(path, shot_bytes); };
    h.store_last_region = [](const Rect&) {};
    h.last_region = [] { return std::optional<Rect>(Rect{0, 0, 3840, 2160}); };
    h.publish = [](const Collection&) {};
    h.park_overlays = [] {};
    h.ensure_window = []() -> VoidRes { return Ok{}; };
    h.open_capture_overlay = []() -> VoidRes { return Ok{}; };
    h.submission_feedback = [](std::optional<std::pair<double, double>>) {};
    CollectionState collection(std::move(h));

    AuthState auth;
    auth.session = AuthSession{"user-1", "a@b.c", "email", "token", {}};
    std::atomic<int> workers_started{0};
    AiServices services;
    services.data_dir = data_dir;
    services.auth = &auth;
    services.settings = [&] { return AiSettings{"minimal", "auto", "en", root + "/saves"}; };
    services.system_language = [] { return std::string("en"); };
    services.start_worker = [&](const std::string&, AiWorkerMode) {
        ++workers_started;
        return true;
    };
    install_ai_task_event_sink([](const std::string&) {});

    const std::vector<AiTask> history = finished_history(data_dir);
    for (const std::string& dir : {data_dir, root + "/cache"}) {
        if (auto r = create_dirs(dir); !r) {
            state.SkipWithError(r.error().display().c_str());
            return;
        }
    }
    if (auto r = ai_originals_dir(data_dir); !r) {
        state.SkipWithError(r.error().display().c_str());
        return;
    }
    {
        std::lock_guard g(ai_task_mutex());
        if (auto r = save_ai_tasks(data_dir, history); !r) {
            state.SkipWithError(r.error().display().c_str());
            return;
        }
    }

    LockProber prober(ai_task_mutex());
    std::int64_t held_ns = 0, longest_hold_ns = 0, holds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        (void)collection.begin();
        for (std::size_t i = 0; i < kCollectionLimit; ++i) {
            collection.mark_capturing();
            if (auto r = collection.next(Rect{0, 0, 3840, 2160}, {}); !r) {
                state.SkipWithError(r.error().display().c_str());
                break;
            }
        }
        if (state.error_occurred()) break;
        prober.settle();
        const std::int64_t before = prober.total_ns(), holds_before = prober.holds();
        state.ResumeTiming();

        std::string task_id;
        auto answer = collection.done(std::nullopt, {}, [&](const std::vector<std::string>& items) -> Res<std::string> {
            auto task = enqueue_ai_task(services, items, true);
            if (!task) return task.error();
            task_id = task.value().id;
            return ai_task_json(task.value());
        });

        state.PauseTiming();
        prober.settle();
        const std::int64_t held = prober.total_ns() - before;
        held_ns += held;
        longest_hold_ns = std::max(longest_hold_ns, held);
        holds += prober.holds() - holds_before;
        if (!answer) {
            state.SkipWithError(answer.error().display().c_str());
            break;
        }
        // Back to the full history, without the task just made and its copies.
        {
            std::lock_guard g(ai_task_mutex());
            std::filesystem::remove_all(data_dir + "/ai/originals/" + task_id);
            (void)save_ai_tasks(data_dir, history);
        }
        prober.settle();
        state.ResumeTiming();
    }
    install_ai_task_event_sink({});
    const double runs = static_cast<double>(state.iterations());
    state.counters["lock_held_ms"] = runs > 0 ? static_cast<double>(held_ns) / 1e6 / runs : 0;
    state.counters["lock_holds_per_call"] = runs > 0 ? static_cast<double>(holds) / runs : 0;
    // One hold per call (lock_holds_per_call), so the longest call's total is the longest hold.
    state.counters["longest_lock_hold_ms"] = static_cast<double>(longest_hold_ns) / 1e6;
    state.counters["image_MiB"] = static_cast<double>(shot_bytes.size()) / (1 << 20);
    state.counters["workers_started"] = workers_started.load();
    state.SetLabel(photo ? "photographs" : "screenshots");
    std::filesystem::remove_all(root);
}

// Noise in every channel, so deflate finds nothing to take out, written with libpng's own
// defaults as a service would.
std::string noise_png(std::uint32_t width, std::uint32_t height, bool alpha) {
    const std::vector<std::uint8_t> pixels = noise_pixels(width, height, alpha ? 4 : 3);
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = width;
    img.height = height;
    img.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    if (!png_image_write_get_memory_size(img, size, 0, pixels.data(), 0, nullptr)) return {};
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&img, out.data(), &size, 0, pixels.data(), 0, nullptr)) return {};
    out.resize(size);
    return out;
}

// Sizes chosen so that the file lands just under the download cap: the largest noise picture a
// result can be.
void BM_ResultCheck_20MiBNoisePng(benchmark::State& state) {
    const bool alpha = state.range(0) != 0;
    const std::string png = alpha ? noise_png(4096, 1484, true) : noise_png(4096, 1700, false);
    if (png.empty()) {
        state.SkipWithError("cannot encode the noise picture");
        return;
    }
    if (png.size() > kAiResultCap) {
        state.SkipWithError("the noise picture is larger than a download may be");
        return;
    }
    for (auto _ : state) {
        const bool accepted = is_ai_result_image(png);
        if (!accepted) {
            state.SkipWithError("the result check refused the picture");
            break;
        }
        benchmark::DoNotOptimize(accepted);
    }
    state.SetLabel(alpha ? "RGBA" : "RGB");
    state.counters["file_MiB"] = static_cast<double>(png.size()) / (1 << 20);
}

}  // namespace

BENCHMARK(BM_CollectionDone_Ten3840x2160)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ResultCheck_20MiBNoisePng)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_MAIN();
