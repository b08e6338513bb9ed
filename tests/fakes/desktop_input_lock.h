// The pointer, the keyboard focus and the one keyboard grab belong to the whole display: tests
// (in any process) that click, type, move the focus or show windows that take the keyboard hold
// this lock while they do, so they take turns.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace glimmora::fakes {

class DesktopInputLock {
public:
    // Taken before a test points XDG_RUNTIME_DIR elsewhere: the services' folder names the lock.
    DesktopInputLock() {
        const char* dir = std::getenv("XDG_RUNTIME_DIR");
        const std::string path = std::string(dir ? dir : "/tmp") + "/shell-tests-desktop-input.lock";
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) ADD_FAILURE() << "cannot lock " << path;
    }
    ~DesktopInputLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    DesktopInputLock(const DesktopInputLock&) = delete;
    DesktopInputLock& operator=(const DesktopInputLock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace glimmora::fakes
