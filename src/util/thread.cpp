/*
 * Starts threads whose bodies cannot leak an exception. The name, body and handler move into the
 * new thread, where run_guarded sets the name, runs the body and passes a throw to report. The
 * caller sees only a failure to create the thread; what the body throws later reaches the handler
 * or the log, on the new thread itself.
 */
#include "util/thread.h"

#include <cxxabi.h>
#include <pthread.h>

#include <exception>
#include <system_error>
#include <utility>

#include "util/log.h"

namespace glimmora {

namespace {

constexpr std::size_t kNameBytes = 15;

std::string fit_name(std::string name) {
    if (name.size() <= kNameBytes) return name;
    // name[keep] is the first byte to be dropped; while it is a UTF-8 continuation byte, the cut
    // would split a character. With 14 ASCII letters and a two-byte "é", keep goes from 15 to 14
    // and the whole "é" is dropped.
    std::size_t keep = kNameBytes;
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    name.resize(keep);
    return name;
}

void report(const std::string& name, const ThreadFailure& on_failure, std::string_view what) {
    if (!on_failure) {
        log_line("hilo " + name + ": " + std::string(what));
        return;
    }
    // on_failure runs on the failing thread, outside run_guarded's try block, so a throw from it
    // would end the program if not caught here.
    try {
        on_failure(what);
    } catch (const std::exception& e) {
        log_line("hilo " + name + ": " + e.what());
    } catch (...) {
        log_line("hilo " + name + ": fallo al informar del error");
    }
}

void run_guarded(const std::string& name, const std::function<void()>& body, const ThreadFailure& on_failure) {
    pthread_setname_np(pthread_self(), name.c_str());
    try {
        body();
    } catch (const abi::__forced_unwind&) {
        // A cancelled thread unwinds through here; swallowing that aborts the process.
        throw;
    } catch (const std::exception& e) {
        report(name, on_failure, e.what());
    } catch (...) {
        report(name, on_failure, {});
    }
}

}  // namespace

Res<std::thread> start_named_thread(std::string name, std::function<void()> body, ThreadFailure on_failure) {
    try {
        return std::thread([name = fit_name(std::move(name)), body = std::move(body),
                            on_failure = std::move(on_failure)] { run_guarded(name, body, on_failure); });
    } catch (const std::system_error& e) {
        return AppError::io(e.code().message());
    } catch (const std::exception& e) {
        return AppError::io(e.what());
    }
}

VoidRes start_detached_thread(std::string name, std::function<void()> body, ThreadFailure on_failure) {
    auto started = start_named_thread(std::move(name), std::move(body), std::move(on_failure));
    if (!started) return started.error();
    // Destroying a std::thread that is still joinable calls std::terminate, so it must be detached
    // before `started` goes out of scope.
    started.value().detach();
    return Ok{};
}

}  // namespace glimmora
