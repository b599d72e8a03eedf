// The platform's sign-in API: the four requests, their bodies and the reply
// fields relied on. Addresses are the client's origin followed by the path.
#pragma once

#include "shared_signin/http.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace shared_signin {

inline constexpr std::string_view kRefreshPath = "/api/auth/refresh";
inline constexpr std::string_view kLogoutPath = "/api/auth/logout";
inline constexpr std::string_view kTicketPath = "/api/sso/ticket";
inline constexpr std::string_view kClientSessionPath = "/api/sso/client-session";

// Compact bodies, keys in ascending byte order. None when a text is not UTF-8
// (such a request cannot be built).
std::optional<std::string> refresh_body(std::string_view refresh_token);  // {"refreshToken":…}
std::optional<std::string> logout_body(std::string_view refresh_token);   // {"everywhere":true,"refreshToken":…}
std::optional<std::string> ticket_body();                                  // {"panel":"sulo-desktop"}
std::optional<std::string> client_session_body(std::string_view ticket);  // {"ticket":…}

struct RefreshedTokens {
    std::string access_token;   // "token", any string, even empty
    std::string refresh_token;  // "refreshToken", checked by the caller when it builds a record
};

// POST /api/auth/refresh. Any failure to send or to get a reply is
// unavailable; the reply must be an object with string "token" and
// "refreshToken", else bad-reply.
std::expected<RefreshedTokens, NetKind> refresh_session(SigninHttpClient& client, std::string_view refresh_token);

// POST /api/auth/logout; whatever happens is ignored.
void send_logout(SigninHttpClient& client, std::string_view refresh_token);

// POST /api/sso/ticket with "Authorization: Bearer <access_token>", the token
// exactly as given. The reply's "ticket" must be a string of 16 bytes or more.
std::expected<std::string, NetKind> mint_ticket(SigninHttpClient& client, std::string_view access_token);

struct ClientSession {
    std::string user_id;        // "user"."id", never empty
    std::string access_token;   // "token", may be empty
    std::string refresh_token;  // "refreshToken", may be empty
};

// POST /api/sso/client-session with the ticket exactly as given.
std::expected<ClientSession, NetKind> client_session(SigninHttpClient& client, std::string_view ticket);

}  // namespace shared_signin
