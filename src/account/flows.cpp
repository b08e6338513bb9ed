#include "account/flows.h"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "account/auth_codes.h"

namespace glimmora {

namespace {

constexpr std::chrono::seconds kGlobalSendCooldown{5};
constexpr std::chrono::seconds kAddressSendCooldown{60};
constexpr std::chrono::seconds kFlowLifetime{600};
constexpr std::chrono::seconds kMaxRecoverySession{600};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

// The root locale's full mapping through UTF-16, where ICU works. Text that is not UTF-8
// cannot reach here from a page (the JSON reader refuses it); should it anyway, its ASCII
// letters are lowered and every other byte kept, so it still keys apart from other addresses.
std::string unicode_lower(std::string_view s) {
    if (s.size() >= static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 4)) return ascii_lower(s);
    const auto in_len = static_cast<int32_t>(s.size());

    UErrorCode status = U_ZERO_ERROR;
    std::vector<UChar> utf16(s.size() + 1);
    int32_t utf16_len = 0;
    u_strFromUTF8(utf16.data(), static_cast<int32_t>(utf16.size()), &utf16_len, s.data(), in_len, &status);
    if (U_FAILURE(status)) return ascii_lower(s);

    // A lower-case mapping can lengthen the text (U+0130 becomes two characters); ICU says how
    // much room it needs when the first guess is short.
    std::vector<UChar> lower(static_cast<std::size_t>(utf16_len) * 2 + 1);
    int32_t lower_len = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        status = U_ZERO_ERROR;
        lower_len = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), utf16.data(), utf16_len, "",
                                 &status);
        if (status != U_BUFFER_OVERFLOW_ERROR) break;
        lower.resize(static_cast<std::size_t>(lower_len) + 1);
    }
    if (U_FAILURE(status)) return ascii_lower(s);

    status = U_ZERO_ERROR;
    int32_t out_len = 0;
    u_strToUTF8(nullptr, 0, &out_len, lower.data(), lower_len, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return ascii_lower(s);
    std::string out(static_cast<std::size_t>(out_len), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), out_len, &out_len, lower.data(), lower_len, &status);
    // Filling the buffer exactly leaves no room for a terminator, which ICU reports as a warning.
    if (U_FAILURE(status)) return ascii_lower(s);
    return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace

std::string send_cooldown_key(std::string_view address) { return unicode_lower(address); }

VoidRes check_send_cooldown(SendCooldowns& cooldowns, std::string_view address, MonotonicInstant now) {
    std::erase_if(cooldowns.send_cooldowns, [now](const auto& entry) { return entry.second <= now; });
    std::string key = send_cooldown_key(address);
    if (cooldowns.next_send_allowed && now < *cooldowns.next_send_allowed) return AppError::msg(kAuthRateLimit);
    if (cooldowns.send_cooldowns.contains(key)) return AppError::msg(kAuthRateLimit);
    cooldowns.send_cooldowns.insert_or_assign(std::move(key), now + kAddressSendCooldown);
    cooldowns.next_send_allowed = now + kGlobalSendCooldown;
    return Ok{};
}

PendingFlow new_pending_flow(std::string address, MonotonicInstant now) {
    return PendingFlow{std::move(address), now + kFlowLifetime};
}

VoidRes match_pending_flow(const std::optional<PendingFlow>& slot, std::string_view address, bool check_deadline,
                           MonotonicInstant now) {
    if (!slot || !equal_ignoring_ascii_case(slot->address, address)) return AppError::msg(kAuthFlow);
    if (check_deadline && !(now < slot->deadline)) return AppError::msg(kAuthFlow);
    return Ok{};
}

RecoverySession new_recovery_session(const TokenResponse& token, MonotonicInstant now) {
    // Compared in seconds before converting: a lifetime near 2^64 must not overflow the clock.
    const auto seconds =
        std::min<std::uint64_t>(token.expires_in, static_cast<std::uint64_t>(kMaxRecoverySession.count()));
    return RecoverySession{token.access_token, token.user.id,
                           now + std::chrono::seconds(static_cast<std::chrono::seconds::rep>(seconds))};
}

bool recovery_session_valid(const RecoverySession& session, MonotonicInstant now) { return now < session.expiry; }

void clear_auth_flows(AuthFlows& flows) {
    flows.pending_signup.reset();
    flows.pending_recovery.reset();
    flows.recovery_session.reset();
}

std::optional<Json> signup_user_id(const Json& answer) {
    if (!answer.is_object()) return std::nullopt;
    if (const auto id = answer.find("id"); id != answer.end()) return *id;
    if (const auto user = answer.find("user"); user != answer.end() && user->is_object()) {
        if (const auto id = user->find("id"); id != user->end()) return *id;
    }
    return std::nullopt;
}

Json json_string_value(std::string_view text) { return Json(std::string(text)); }

}  // namespace glimmora
