#include "platform/desktop_shell.h"

#include <thread>

#include "platform/installed.h"

namespace glimmora::platform {

namespace {

// The program's own grabs of Print and Super+Shift+S take the keys here; no shell holds
// them, so there is nothing to end and the shell counts as back at once.
class LinuxDesktopShell final : public DesktopShell {
public:
    VoidRes end_shell() override { return Ok{}; }
    bool shell_back() override { return true; }
    VoidRes start_shell() override { return Ok{}; }
    VoidRes open_apps_page() override { return Ok{}; }
};

// No system snipping tool package exists to remove.
class LinuxPackageTool final : public PackageTool {
public:
    Res<ToolRun> remove_snipping_tool() override { return ToolRun{0, "no estaba"}; }
};

class SystemPollClock final : public PollClock {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};

detail::Installed<DesktopShell>& shell_slot() {
    static auto* s = new detail::Installed<DesktopShell>;
    return *s;
}
detail::Installed<PackageTool>& tool_slot() {
    static auto* s = new detail::Installed<PackageTool>;
    return *s;
}
detail::Installed<PollClock>& clock_slot() {
    static auto* s = new detail::Installed<PollClock>;
    return *s;
}

}  // namespace

DesktopShell& desktop_shell() { return shell_slot().get(make_linux_desktop_shell); }
void install_desktop_shell(std::shared_ptr<DesktopShell> s) { shell_slot().set(std::move(s)); }
std::shared_ptr<DesktopShell> make_linux_desktop_shell() { return std::make_shared<LinuxDesktopShell>(); }

PackageTool& package_tool() { return tool_slot().get(make_linux_package_tool); }
void install_package_tool(std::shared_ptr<PackageTool> t) { tool_slot().set(std::move(t)); }
std::shared_ptr<PackageTool> make_linux_package_tool() { return std::make_shared<LinuxPackageTool>(); }

PollClock& poll_clock() { return clock_slot().get(make_system_poll_clock); }
void install_poll_clock(std::shared_ptr<PollClock> c) { clock_slot().set(std::move(c)); }
std::shared_ptr<PollClock> make_system_poll_clock() { return std::make_shared<SystemPollClock>(); }

}  // namespace glimmora::platform
