/*
 * Keeps the command table and carries a page call from its name to its answer. dispatch_command
 * finds the spec and picks the thread, read_command_args turns the JSON body into typed values,
 * and run_command hands them to the body as a Call or rejects the call with the reason.
 * Registration and lookup share the table's lock, which is released before a command runs. The
 * last functions pass blocking work to a pool, or to an installed spawner in the case of
 * spawn_blocking_step.
 */
#include "app/commands.h"

#include <cstdio>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "app/state.h"
#include "util/json.h"

namespace glimmora {

namespace {

// The index maps a name to its position in specs. A deque is needed because push_back leaves
// references to its elements valid, and dispatch_command keeps a pointer to a spec after
// unlocking; a vector could move the specs as it grows.
struct Table {
    std::shared_mutex mu;
    std::deque<CommandSpec> specs;
    std::unordered_map<std::string, std::size_t> index;
};

Table& table() {
    static Table t;
    return t;
}

// Throws std::out_of_range for a key the spec does not declare, and std::bad_variant_access for a
// wrong type or an absent optional. Bodies therefore test has() before reading an optional
// argument.
template <class T>
const T& get_arg(const std::map<std::string, ArgValue>& args, const std::string& key) {
    return std::get<T>(args.at(key));
}

// The first alternative is the value read, the second the reason it could not be read.
std::variant<ArgValue, std::string> read_value(const ArgSpec& spec, const Json& v) {
    switch (spec.type) {
        case ArgType::Custom: {
            // Calling an empty std::function would throw, so a Custom argument declared without a
            // reader gets a reason instead.
            if (!spec.reader) return std::string("no reader for this argument");
            auto r = spec.reader(v);
            if (auto* e = std::get_if<std::string>(&r)) return *e;
            return ArgValue(std::move(std::get<std::any>(r)));
        }
        case ArgType::Text:
            if (!v.is_string()) return "invalid type: " + describe_json(v) + ", expected a string";
            // The ArgValue wrapper matters: a bare string would select the variant's second
            // alternative and be taken for an error.
            return ArgValue(v.get<std::string>());
        case ArgType::Bool:
            if (!v.is_boolean()) return "invalid type: " + describe_json(v) + ", expected a boolean";
            return ArgValue(v.get<bool>());
        case ArgType::U32: {
            auto r = json_to_u32(v);
            if (auto* e = std::get_if<std::string>(&r)) return *e;
            return ArgValue(std::get<std::uint32_t>(r));
        }
        case ArgType::U64: {
            auto r = json_to_u64(v);
            if (auto* e = std::get_if<std::string>(&r)) return *e;
            return ArgValue(std::get<std::uint64_t>(r));
        }
        case ArgType::Number: {
            auto r = json_to_f64(v);
            if (auto* e = std::get_if<std::string>(&r)) return *e;
            return ArgValue(std::get<double>(r));
        }
        case ArgType::Rect: {
            auto r = read_rect(v);
            if (auto* e = std::get_if<std::string>(&r)) return *e;
            return ArgValue(std::get<Rect>(r));
        }
        case ArgType::Annotations: {
            if (!v.is_array()) return "invalid type: " + describe_json(v) + ", expected a sequence";
            std::vector<Anotacion> list;
            list.reserve(v.size());
            // The first unreadable item fails the whole argument, so a body never sees a partial
            // list; an empty array gives an empty list.
            for (const auto& item : v) {
                auto a = read_anotacion(item);
                if (!a) return a.error().detail;
                list.push_back(std::move(a).value());
            }
            return ArgValue(std::move(list));
        }
        case ArgType::Settings: {
            auto r = read_settings(v);
            if (auto* e = std::get_if<std::string>(&r)) return *e;
            return ArgValue(std::get<Settings>(r));
        }
        case ArgType::Flow: {
            if (!v.is_string()) return "invalid type: " + describe_json(v) + ", expected a string";
            auto w = v.get<std::string>();
            // The match is exact and case-sensitive: "Toolbar" is refused.
            if (w != "toolbar" && w != "instant")
                return "unknown variant `" + w + "`, expected `toolbar` or `instant`";
            return ArgValue(w);
        }
    }
    return std::string("unsupported argument type");
}

}  // namespace

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
           std::string(reason);
}

// For key region of collection_next this gives: invalid args `region` for command
// `collection_next`: command collection_next missing required key region.
std::string missing_key_text(std::string_view command, std::string_view key) {
    return invalid_args_text(command, key,
                             "command " + std::string(command) + " missing required key " + std::string(key));
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
    return invalid_args_text(command, key,
                             "command " + std::string(command) + " expected a value for key " +
                                 std::string(key) + " but the IPC call used a bytes payload");
}

std::string app_error_to_json(const AppError& e) { return json_quote(e.display()); }

// An absent optional is stored as monostate, so it reports false just as an undeclared key does.
bool Call::has(const std::string& key) const {
    auto it = args_.find(key);
    return it != args_.end() && !std::holds_alternative<std::monostate>(it->second);
}
const std::string& Call::text(const std::string& key) const { return get_arg<std::string>(args_, key); }
bool Call::boolean(const std::string& key) const { return get_arg<bool>(args_, key); }
std::uint32_t Call::u32(const std::string& key) const { return get_arg<std::uint32_t>(args_, key); }
std::uint64_t Call::u64(const std::string& key) const { return get_arg<std::uint64_t>(args_, key); }
double Call::number(const std::string& key) const { return get_arg<double>(args_, key); }
const Rect& Call::rect(const std::string& key) const { return get_arg<Rect>(args_, key); }
const std::vector<Anotacion>& Call::annotations(const std::string& key) const {
    return get_arg<std::vector<Anotacion>>(args_, key);
}
const Settings& Call::settings(const std::string& key) const { return get_arg<Settings>(args_, key); }

void Call::reject_text(const std::string& text) const { inv_.responder->reject(json_quote(text)); }

// The order of the checks decides which error the page sees: state, then caller, then the body as
// a whole, then the arguments in declared order.
std::variant<std::map<std::string, ArgValue>, std::string> read_command_args(const CommandSpec& spec,
                                                                            const shell::Invoke& inv) {
    std::map<std::string, ArgValue> out;
    if (spec.takes_state && !shell::states().try_get<AppState>())
        return "state not managed for field `state` on command `" + spec.name +
               "`. You must call `.manage()` before using this command";
    if (spec.takes_caller && inv.caller_label.empty()) return std::string("current webview is not a WebviewWindow");
    // A command without arguments returns before the body is looked at, so even a bytes payload or
    // malformed JSON is accepted.
    if (spec.args.empty()) return out;
    if (inv.body_is_bytes) return bytes_payload_text(spec.name, spec.args.front().key);

    Json body = Json::object();
    // An empty body stands for an empty object: optional arguments become absent, and the first
    // required one is reported missing.
    if (!inv.body.empty()) {
        auto parsed = parse_json_strict(inv.body);
        // A parse error belongs to no single key, so it is reported under the first declared
        // argument.
        if (auto* e = std::get_if<std::string>(&parsed))
            return invalid_args_text(spec.name, spec.args.front().key, *e);
        body = std::move(std::get<Json>(parsed));
    }
    if (!body.is_object())
        return invalid_args_text(spec.name, spec.args.front().key,
                                 "invalid type: " + describe_json(body) + ", expected a map");
    for (const auto& a : spec.args) {
        auto it = body.find(a.key);
        // Null means absent only for an optional argument. A required one that is null goes on to
        // read_value, which for Text answers a type error, not a missing key. Body keys the spec
        // does not declare are ignored.
        if (it == body.end() || (a.optional && it->is_null())) {
            if (!a.optional) return missing_key_text(spec.name, a.key);
            out.emplace(a.key, std::monostate{});
            continue;
        }
        auto r = read_value(a, *it);
        if (auto* e = std::get_if<std::string>(&r)) return invalid_args_text(spec.name, a.key, *e);
        out.emplace(a.key, std::move(std::get<ArgValue>(r)));
    }
    return out;
}

const std::deque<CommandSpec>& command_table() { return table().specs; }

void register_commands(std::vector<CommandSpec> specs) {
    auto& t = table();
    std::unique_lock g(t.mu);
    for (auto& s : specs) {
        auto it = t.index.find(s.name);
        if (it != t.index.end()) {
            // Registering a known name again replaces its spec in place, so the last registration
            // wins and the index stays right.
            t.specs[it->second] = std::move(s);
        } else {
            // The size is taken before the push, which makes it the new spec's position; the name
            // is copied before the spec is moved away.
            t.index.emplace(s.name, t.specs.size());
            t.specs.push_back(std::move(s));
        }
    }
}

namespace {

void run_command(const CommandSpec& spec, shell::Invoke inv) {
    auto args = read_command_args(spec, inv);
    if (auto* e = std::get_if<std::string>(&args)) {
        inv.responder->reject(json_quote(*e));
        return;
    }
    // The invocation moves into the Call only now, because a failed read above still needs its
    // responder.
    Call call(std::move(inv), std::move(std::get<0>(args)));
    try {
        spec.body(call);
    } catch (const std::exception& ex) {
        // A body that throws must still answer, or the page would wait for ever.
        call.reject_text(ex.what());
    }
}

}  // namespace

// On false nothing has been answered; that is left to whoever called.
bool dispatch_command(shell::Invoke inv) {
    auto& t = table();
    const CommandSpec* spec = nullptr;
    {
        std::shared_lock g(t.mu);
        auto it = t.index.find(inv.command);
        if (it == t.index.end()) return false;
        spec = &t.specs[it->second];
    }
    // Specs are registered before the loop starts and never removed, so the pointer stays valid.
    if (spec->launch == Launch::Sync) {
        run_command(*spec, std::move(inv));
    } else {
        // AsyncPool takes this path as well: its blocking step is handed over by the body, not
        // here. The call is moved into the task, which outlives this function.
        shell::spawn([spec, inv = std::move(inv)]() mutable { run_command(*spec, std::move(inv)); });
    }
    return true;
}

namespace {

std::mutex g_spawner_mu;
BlockingSpawner g_spawner;

}  // namespace

void install_blocking_spawner(BlockingSpawner spawner) {
    std::lock_guard g(g_spawner_mu);
    g_spawner = std::move(spawner);
}

void spawn_blocking_step(std::function<void()> step) {
    BlockingSpawner spawner;
    {
        std::lock_guard g(g_spawner_mu);
        // The spawner is copied under the lock and called outside it, so one that runs the step at
        // once may come back here without locking the mutex twice.
        spawner = g_spawner;
    }
    if (spawner) return spawner(std::move(step));
    shell::spawn_blocking(std::move(step));
}

void answer_from_blocking_pool(const Call& c, std::function<Res<std::string>()> job, std::string on_throw) {
    // The Call is copied into the job because the caller's own may be gone when the job runs.
    // Whatever is thrown, the page gets on_throw and not the exception's text, unlike in
    // run_command.
    shell::spawn_blocking([c, job = std::move(job), on_throw = std::move(on_throw)] {
        try {
            c.answer(job());
        } catch (...) {
            c.reject(AppError::msg(on_throw));
        }
    });
}

}  // namespace glimmora
