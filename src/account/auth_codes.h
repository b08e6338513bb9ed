// The account's failure texts. Pages receive them bare (an AppError of kind Msg holding one of
// them) and translate them for the user, so they are part of the pages' contract: never reword.
#pragma once

namespace glimmora {

inline constexpr char kAuthEmail[] = "auth_email";
inline constexpr char kAuthPassword[] = "auth_password";
inline constexpr char kAuthCode[] = "auth_code";
inline constexpr char kAuthFlow[] = "auth_flow";
inline constexpr char kAuthRecovery[] = "auth_recovery";
inline constexpr char kAuthRateLimit[] = "auth_rate_limit";
inline constexpr char kAuthNetwork[] = "auth_network";
inline constexpr char kAuthCredentials[] = "auth_credentials";
inline constexpr char kAuthUnconfirmed[] = "auth_unconfirmed";
inline constexpr char kAuthSend[] = "auth_send";
inline constexpr char kAuthConfirmationRequired[] = "auth_confirmation_required";
inline constexpr char kAuthReset[] = "auth_reset";
inline constexpr char kAuthPasswordPolicy[] = "auth_password_policy";
inline constexpr char kAuthPasswordSame[] = "auth_password_same";
inline constexpr char kAuthResponse[] = "auth_response";
inline constexpr char kAuthStorage[] = "auth_storage";
inline constexpr char kAuthExpired[] = "auth_expired";
inline constexpr char kAuthLogout[] = "auth_logout";
// A build made without a sign-in service: every account operation answers this instead of
// reaching for a service that does not exist.
inline constexpr char kAuthUnconfigured[] = "auth_unconfigured";

}  // namespace glimmora
