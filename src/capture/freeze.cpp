#include "capture/freeze.h"

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <thread>

namespace glimmora {

Res<FrozenScreen> freeze_frame(MonitorInfo monitor, RgbaImage image,
                               const std::function<Res<std::vector<std::uint8_t>>(const RgbaImage&)>& encode) {
    auto png = encode(image);
    if (!png) return png.error();
    FrozenScreen f;
    f.monitor = std::move(monitor);
    // The last holder of a screen's picture hands its pixels on to the next capture's grab.
    f.pixels = std::shared_ptr<const RgbaImage>(new RgbaImage(std::move(image)), [](const RgbaImage* picture) {
        std::unique_ptr<RgbaImage> owned(const_cast<RgbaImage*>(picture));
        give_back_bytes(std::move(owned->pixels));
    });
    f.png = std::make_shared<const std::vector<std::uint8_t>>(std::move(png).value());
    return f;
}

namespace {

// Runs one task per item on its own thread and joins them in order. A thread that throws
// gives `crash_text`; the first error wins but every thread has ended before it is answered.
// A thread that cannot be started fails the whole run with the system's text, once the
// threads already running have been joined.
template <class In, class Out>
Res<std::vector<Out>> in_parallel(std::vector<In> items, const std::function<Res<Out>(In&)>& task,
                                  const char* crash_text, const FreezeHooks& hooks) {
    std::vector<std::optional<Res<Out>>> results(items.size());
    std::vector<std::thread> threads;
    threads.reserve(items.size());
    std::optional<AppError> start_failure;
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::function<void()> body = [&, i] {
            try {
                results[i].emplace(task(items[i]));
            } catch (...) {
                results[i].emplace(AppError::msg(crash_text));
            }
        };
        try {
            threads.push_back(hooks.start_thread ? hooks.start_thread(std::move(body)) : std::thread(std::move(body)));
        } catch (const std::exception& e) {
            start_failure = AppError::msg(e.what());
            break;
        }
    }
    for (auto& t : threads)
        if (t.joinable()) t.join();
    if (start_failure) return *start_failure;
    std::vector<Out> out;
    out.reserve(items.size());
    for (auto& r : results) {
        if (!r) return AppError::msg(crash_text);
        if (!*r) return r->error();
        out.push_back(std::move(*r).value());
    }
    return out;
}

}  // namespace

void freeze_screens(FreezeJob job, const FreezeHooks& hooks, OpeningGuard guard) {
    // The collection toolbar hides when a capture starts; give it time to leave the picture.
    if (hooks.collection_active()) hooks.sleep_ms(120);

    const std::uint32_t cursor_id =
        job.cursor_index < job.monitors.size() ? job.monitors[job.cursor_index].id : 0;
    const std::vector<std::vector<std::size_t>> passes = {{job.cursor_index}, job.other_indices};

    for (std::size_t pass = 0; pass < passes.size(); ++pass) {
        const auto& indices = passes[pass];
        if (indices.empty()) continue;

        using Grab = std::pair<MonitorInfo, RgbaImage>;
        auto grabs = in_parallel<std::size_t, Grab>(
            indices,
            [&](std::size_t& i) {
                auto g = hooks.grab(i);
                if (g && hooks.show_curtain) hooks.show_curtain(job.generation, g.value().first, g.value().second);
                return g;
            },
            "una pantalla ha fallado al congelarse", hooks);
        Res<std::vector<FrozenScreen>> frames = AppError::msg("");
        if (grabs) {
            frames = in_parallel<Grab, FrozenScreen>(
                std::move(grabs).value(),
                [&](Grab& g) { return freeze_frame(std::move(g.first), std::move(g.second), hooks.encode); },
                "un hilo de compresion ha fallado", hooks);
        } else {
            frames = grabs.error();
        }
        if (!frames) {
            hooks.log_error("no se ha podido congelar la pantalla: " + frames.error().display());
            continue;
        }

        hooks.log_timing("congelado-" + std::to_string(indices.size()));
        std::vector<MonitorInfo> prepared;
        for (const auto& f : frames.value()) prepared.push_back(f.monitor);
        hooks.store(std::move(frames).value());

        if (pass == 1) {
            if (hooks.post_warm) hooks.post_warm(job.generation, prepared);
            // Let the cursor monitor's overlay show first: the other overlays would compete
            // with it for the main thread while it paints.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
            while (std::chrono::steady_clock::now() < deadline && hooks.overlay_pending(job.generation, cursor_id))
                hooks.sleep_ms(3);
        }
        hooks.post_prepare(job.generation, std::move(prepared));
    }

    guard.end();
    if (hooks.frozen_count() == 0) hooks.post_refresh_collection();
    hooks.sleep_ms(900);
    hooks.post_show_pending(job.generation);
}

}  // namespace glimmora
