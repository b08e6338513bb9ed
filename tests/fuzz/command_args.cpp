// The arguments of every page command: one entry of the command table, chosen by the input, reads
// a call body taken from the input, and a read that succeeds must hand each body its typed values.
//
// Input: the command name, a line break, one byte of call flags, then the body. A name that is
// not in the table picks an entry by its bytes, so mutations still land on some command.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <numeric>
#include <variant>

#include "app/commands.h"
#include "app/export.h"
#include "fakes/test_app.h"
#include "fuzz_check.h"

using namespace glimmora;

namespace {

struct NoAnswer final : shell::Responder {
    void resolve_json(std::string) override {}
    void resolve_bytes(std::vector<std::uint8_t>) override {}
    void reject(std::string) override {}
};

const CommandSpec& pick(std::string_view name) {
    const auto& table = command_table();
    for (const auto& spec : table)
        if (spec.name == name) return spec;
    const unsigned sum = std::accumulate(name.begin(), name.end(), 0u,
                                         [](unsigned a, char c) { return a + static_cast<unsigned char>(c); });
    return table[sum % table.size()];
}

// What a body does with each argument; the wrong alternative would throw bad_variant_access.
void use_args(const CommandSpec& spec, const Call& call) {
    for (const auto& a : spec.args) {
        if (!call.has(a.key)) {
            FUZZ_CHECK(a.optional, "a required argument is absent after a successful read");
            continue;
        }
        switch (a.type) {
            case ArgType::Text: (void)call.text(a.key); break;
            case ArgType::Bool: (void)call.boolean(a.key); break;
            case ArgType::U32: (void)call.u32(a.key); break;
            case ArgType::U64: (void)call.u64(a.key); break;
            case ArgType::Number: (void)call.number(a.key); break;
            case ArgType::Rect: (void)call.rect(a.key); break;
            case ArgType::Annotations: (void)call.annotations(a.key); break;
            case ArgType::Settings: (void)call.settings(a.key); break;
            case ArgType::Flow: {
                const std::string& flow = call.text(a.key);
                FUZZ_CHECK(flow == "toolbar" || flow == "instant", "a flow argument outside its two words");
                break;
            }
            case ArgType::Custom:
                FUZZ_CHECK(spec.name == "export_media", "a custom argument of an unexpected command");
                (void)call.custom<ExportRequest>(a.key).session_id;
                break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The command families registered as start-up registers them, with the app state managed.
    static const bool ready = [] {
        fakes::test_app();
        std::atexit([] { std::filesystem::remove_all(fakes::test_app().dir); });
        return true;
    }();
    (void)ready;
    const std::string_view input = fuzz::as_text(data, size);
    const auto eol = input.find('\n');
    const std::string_view name = input.substr(0, eol);
    const std::string_view rest = eol == std::string_view::npos ? std::string_view() : input.substr(eol + 1);
    const std::uint8_t flags = rest.empty() ? 0 : static_cast<std::uint8_t>(rest[0]);
    const CommandSpec& spec = pick(name);

    shell::Invoke inv;
    inv.command = spec.name;
    inv.caller_label = (flags & 1) ? "" : "main";
    inv.body_is_bytes = (flags & 2) != 0;
    inv.body = rest.empty() ? std::string() : std::string(rest.substr(1));
    inv.responder = std::make_shared<NoAnswer>();

    auto read = read_command_args(spec, inv);
    if (auto* err = std::get_if<std::string>(&read)) {
        fuzz::check_answerable(*err);
        return 0;
    }
    auto& args = std::get<std::map<std::string, ArgValue>>(read);
    FUZZ_CHECK(args.size() == spec.args.size(), "not every declared argument was read");
    Call call(std::move(inv), std::move(args));
    use_args(spec, call);
    return 0;
}
