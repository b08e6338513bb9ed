// Threads the program starts. Each one carries a name (what `top -H`, a debugger and a crash
// report show) and never lets an exception out: one leaving a thread's body ends the whole
// program, so whatever the body throws is caught and handed to the caller's handler, which
// reports it in the product's words for that failure.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "util/app_error.h"

namespace glimmora {

// What a failed body threw: the exception's own text (empty for something that is not a
// std::exception).
using ThreadFailure = std::function<void(std::string_view what)>;

// Runs `body` on a new thread named `name` (the system keeps 15 bytes; a longer name is cut
// where a character starts). A throw from `body` goes to `on_failure` (to the log when there is
// none), and a throw from `on_failure` to the log. When no thread can be made, the system's text
// as an I/O error.
Res<std::thread> start_named_thread(std::string name, std::function<void()> body, ThreadFailure on_failure);
// The same for a thread nobody joins.
VoidRes start_detached_thread(std::string name, std::function<void()> body, ThreadFailure on_failure);

}  // namespace glimmora
