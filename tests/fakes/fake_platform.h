// A platform whose answers the test sets; installed in place of the Linux one.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace glimmora::fakes {

class FakePlatform : public platform::Platform {
public:
    std::mutex mu;
    std::optional<std::string> locale = "es_ES.UTF-8";
    std::vector<std::string> languages;
    std::optional<std::string> temp, app_data;
    std::string pictures = "/home/prueba/Pictures";
    bool runtime_present = true;
    bool monitors_fail = false;
    std::vector<platform::RawMonitor> monitor_list;
    std::optional<platform::Point> cursor;
    std::vector<std::pair<std::string, std::string>> boxes_shown;
    std::vector<std::pair<std::string, std::string>> notices_shown;
    // Monitors and pointer from the X server the test runs on, for in-process runs.
    bool use_real_monitors = false;
    // Called at every monitors() (a round trip to the X server in the real platform), before it
    // answers and outside `mu`.
    std::function<void()> on_monitors;

    Res<std::vector<platform::RawMonitor>> monitors() override {
        if (on_monitors) on_monitors();
        if (use_real_monitors) return real()->monitors();
        std::lock_guard<std::mutex> g(mu);
        if (monitors_fail) return AppError::msg("enumeración fallida");
        return monitor_list;
    }
    std::optional<platform::Point> cursor_position() override {
        if (use_real_monitors) return real()->cursor_position();
        std::lock_guard<std::mutex> g(mu);
        return cursor;
    }
    std::optional<std::string> user_locale() override { return locale; }
    std::vector<std::string> user_languages() override {
        std::lock_guard<std::mutex> g(mu);
        return languages;
    }
    std::optional<std::string> temp_root() override { return temp; }
    std::optional<std::string> app_data_root() override { return app_data; }
    std::string pictures_dir() override { return pictures; }
    bool webview_runtime_present() override { return runtime_present; }
    void show_error_box(const std::string& caption, const std::string& text) override {
        std::lock_guard<std::mutex> g(mu);
        boxes_shown.emplace_back(caption, text);
    }
    void show_error_notice(const std::string& caption, const std::string& text) override {
        std::lock_guard<std::mutex> g(mu);
        notices_shown.emplace_back(caption, text);
    }

    std::shared_ptr<platform::Platform> real() {
        static auto r = platform::make_linux_platform();
        return r;
    }

    static platform::RawMonitor monitor(const char* name, int x, int y, unsigned w, unsigned h, bool primary,
                                        float scale = 1.0f) {
        platform::RawMonitor m;
        m.name = name;
        m.x = x;
        m.y = y;
        m.width = w;
        m.height = h;
        m.primary = primary;
        m.scale = scale;
        return m;
    }
};

// Installs a fresh fake for the test and answers it.
inline std::shared_ptr<FakePlatform> install_fake_platform() {
    auto p = std::make_shared<FakePlatform>();
    platform::install(p);
    return p;
}

}  // namespace glimmora::fakes
