// The command dispatcher: every page call of the program's own commands arrives here, is
// matched by exact name against one declarative table, has its arguments read in the table's
// order (the first failure rejects the call before the body runs) and is launched on the main
// thread, the worker pool, or the worker pool with a step on the blocking pool.
#pragma once

#include <any>
#include <cstdint>
#include <deque>
#include <future>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/settings.h"
#include "capture/rect.h"
#include "encode/anotacion.h"
#include "shell/shell.h"
#include "util/app_error.h"
#include "util/json.h"

namespace glimmora {

enum class Launch { Sync, Async, AsyncPool };

enum class ArgType { Text, Bool, U32, U64, Number, Rect, Annotations, Settings, Flow, Custom };

// A reader of its own for a Custom argument: the value, or the reason it cannot be read (the
// dispatcher words the rejection).
using CustomReader = std::function<std::variant<std::any, std::string>(const Json&)>;

struct ArgSpec {
    std::string key;
    ArgType type;
    bool optional = false;  // missing or null both mean absent
    CustomReader reader = {};
};

using ArgValue = std::variant<std::monostate, std::string, bool, std::uint32_t, std::uint64_t, double, Rect,
                              std::vector<Anotacion>, Settings, std::any>;

// One page call with its arguments already read and typed.
class Call {
public:
    Call(shell::Invoke inv, std::map<std::string, ArgValue> args)
        : inv_(std::move(inv)), args_(std::move(args)) {}

    const std::string& command() const { return inv_.command; }
    const std::string& caller_label() const { return inv_.caller_label; }

    bool has(const std::string& key) const;
    const std::string& text(const std::string& key) const;
    bool boolean(const std::string& key) const;
    std::uint32_t u32(const std::string& key) const;
    std::uint64_t u64(const std::string& key) const;
    double number(const std::string& key) const;
    const Rect& rect(const std::string& key) const;
    const std::vector<Anotacion>& annotations(const std::string& key) const;
    const Settings& settings(const std::string& key) const;
    // A Custom argument, as its reader made it.
    template <class T>
    const T& custom(const std::string& key) const {
        return *std::any_cast<T>(&std::get<std::any>(args_.at(key)));
    }

    void resolve_null() const { inv_.responder->resolve_json("null"); }
    void resolve_json(std::string json) const { inv_.responder->resolve_json(std::move(json)); }
    void resolve_bytes(std::vector<std::uint8_t> b) const { inv_.responder->resolve_bytes(std::move(b)); }
    void reject_text(const std::string& text) const;
    void reject(const AppError& e) const { reject_text(e.display()); }
    // Answers the result: JSON text on success, the error's text otherwise.
    void answer(const Res<std::string>& r) const {
        if (r) resolve_json(r.value());
        else reject(r.error());
    }

private:
    shell::Invoke inv_;
    std::map<std::string, ArgValue> args_;
};

struct CommandSpec {
    std::string name;
    Launch launch;
    // The calling window is taken before the arguments; a caller that is not a window's own
    // web view is rejected with "current webview is not a WebviewWindow".
    bool takes_caller = false;
    // Declared state argument `state` (AppState), fetched before the other arguments.
    bool takes_state = false;
    std::vector<ArgSpec> args;
    // Runs on the thread its launch kind gives; for AsyncPool the body itself hands its
    // blocking step to run_blocking, or, when nothing but the answer follows that step, hands
    // both to shell::spawn_blocking so that no command worker waits meanwhile.
    std::function<void(const Call&)> body;
};

// The table in force. Commands join it as their modules register them.
const std::deque<CommandSpec>& command_table();
void register_commands(std::vector<CommandSpec> specs);

// Matches the name and launches; false when the name is unknown.
bool dispatch_command(shell::Invoke inv);

// Reads the arguments of `spec` from a call's body; on failure answers the rejection text.
std::variant<std::map<std::string, ArgValue>, std::string> read_command_args(const CommandSpec& spec,
                                                                            const shell::Invoke& inv);

// The shell's argument texts.
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);
std::string missing_key_text(std::string_view command, std::string_view key);
std::string bytes_payload_text(std::string_view command, std::string_view key);

// Where run_blocking's steps go: the blocking pool, or a spawner tests install to lose or
// refuse them; an empty one puts the pool back.
using BlockingSpawner = std::function<void(std::function<void()>)>;
void install_blocking_spawner(BlockingSpawner spawner);
void spawn_blocking_step(std::function<void()> step);

// Runs `fn` on the blocking pool and waits for it (the AsyncPool step). What `fn` throws is
// thrown here, in the waiting thread, and so is std::future_error when the step is dropped
// without running, or what the pool throws when it refuses the step.
template <class T>
T run_blocking(std::function<T()> fn) {
    auto prom = std::make_shared<std::promise<T>>();
    auto fut = prom->get_future();
    // The step alone holds the promise: dropped unrun, it breaks the promise and the wait ends.
    spawn_blocking_step([prom = std::move(prom), fn = std::move(fn)]() mutable {
        try {
            prom->set_value(fn());
        } catch (...) {
            prom->set_exception(std::current_exception());
        }
    });
    return fut.get();
}

// Hands `job` and the call's answer to the blocking pool and returns at once, so that no command
// worker waits while the job does (a job may wait on a lock held across a network exchange).
// The job answers JSON text or an error; a job that throws is answered `on_throw`.
void answer_from_blocking_pool(const Call& c, std::function<Res<std::string>()> job, std::string on_throw);

// The program's error answer: the display text as a JSON string.
std::string app_error_to_json(const AppError& e);

// The commands of the settings, popups and start-up families.
void register_core_commands();

}  // namespace glimmora
