// The system's own desktop shell and tools that the settings page drives: ending and starting
// the shell (so it lets go of the keys it holds), removing the system's snipping tool and
// opening the system's apps page. On Linux there is no such shell: the stand-ins change
// nothing and answer as a system that is already in the wanted state.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "util/app_error.h"

namespace glimmora::platform {

class DesktopShell {
public:
    virtual ~DesktopShell() = default;
    // Ends the running shell and waits for the tool that ends it; Io when that tool cannot
    // be started. Its own outcome is not examined.
    virtual VoidRes end_shell() = 0;
    // Whether a shell is running again.
    virtual bool shell_back() = 0;
    // Starts the shell without waiting for it; Io when it cannot be started.
    virtual VoidRes start_shell() = 0;
    // Opens the system's page of installed apps without waiting; Io when it cannot be started.
    virtual VoidRes open_apps_page() = 0;
};

struct ToolRun {
    int exit_code = 0;
    std::string output;  // standard output, raw bytes
};

class PackageTool {
public:
    virtual ~PackageTool() = default;
    // Runs the removal of the snipping tool package and waits for it; Io when it cannot be
    // started. The output says "quitada" when the package was removed.
    virtual Res<ToolRun> remove_snipping_tool() = 0;
};

// The time source of waits that poll.
class PollClock {
public:
    virtual ~PollClock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    virtual void sleep_for(std::chrono::milliseconds d) = 0;
};

DesktopShell& desktop_shell();
void install_desktop_shell(std::shared_ptr<DesktopShell> s);
std::shared_ptr<DesktopShell> make_linux_desktop_shell();

PackageTool& package_tool();
void install_package_tool(std::shared_ptr<PackageTool> t);
std::shared_ptr<PackageTool> make_linux_package_tool();

PollClock& poll_clock();
void install_poll_clock(std::shared_ptr<PollClock> c);
std::shared_ptr<PollClock> make_system_poll_clock();

}  // namespace glimmora::platform
