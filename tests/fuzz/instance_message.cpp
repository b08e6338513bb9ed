// The line a second launch hands to the running instance over the instance socket. Any local
// process of the user can write that line, so the reader is checked against the general JSON
// reader, and the sender's encoding against the reader.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "fuzz_check.h"
#include "shell/internal.h"

using namespace glimmora;
using shell::detail::encode_instance_message;
using shell::detail::parse_instance_message;

namespace {

bool text_without_nul(const Json& v) {
    return v.is_string() && v.get_ref<const std::string&>().find('\0') == std::string::npos;
}

// What the message is meant to be, told by the strict reader: one object with exactly `argv`, a
// list of strings, and `cwd`, a string, none of them holding a NUL.
bool well_formed(std::string_view line) {
    if (line.size() > shell::detail::kMaxInstanceMessage || line.find('\0') != std::string_view::npos) return false;
    auto parsed = parse_json_strict(line);
    const Json* v = std::get_if<Json>(&parsed);
    if (!v || !v->is_object() || v->size() != 2 || !v->contains("argv") || !v->contains("cwd")) return false;
    const Json& argv = v->at("argv");
    if (!argv.is_array() || !text_without_nul(v->at("cwd"))) return false;
    for (const auto& a : argv)
        if (!text_without_nul(a)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line = fuzz::as_text(data, size);
    auto msg = parse_instance_message(line);
    FUZZ_CHECK(msg.has_value() == well_formed(line), "the instance message reader disagrees with the JSON reader");
    if (msg) {
        auto again = parse_instance_message(encode_instance_message(msg->argv, msg->cwd));
        FUZZ_CHECK(again && again->argv == msg->argv && again->cwd == msg->cwd, "a read message does not encode back");
    }

    // The sending side: the input's NUL-separated pieces as the folder and the arguments.
    std::vector<std::string> pieces{std::string()};
    for (char c : line) {
        if (c == '\0') pieces.emplace_back();
        else pieces.back() += c;
    }
    const std::string cwd = pieces.front();
    const std::vector<std::string> argv(pieces.begin() + 1, pieces.end());
    const std::string sent = encode_instance_message(argv, cwd);
    FUZZ_CHECK(sent.find('\n') == std::string::npos, "an encoded message spans more than one line");
    auto got = parse_instance_message(sent);
    FUZZ_CHECK(got.has_value(), "an encoded message does not read back");
    bool all_valid = is_valid_utf8(cwd);
    for (const auto& a : argv) all_valid = all_valid && is_valid_utf8(a);
    // Bytes that are not UTF-8 are replaced on the way; everything else arrives as it was sent.
    if (all_valid) FUZZ_CHECK(got->argv == argv && got->cwd == cwd, "an encoded message reads back different");
    FUZZ_CHECK(got->argv.size() == argv.size(), "an encoded message lost arguments");
    return 0;
}
