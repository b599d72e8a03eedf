// The HTTPS client of the sign-in requests and the one classification of
// their replies. A client belongs to one operation and one thread at a time.
#pragma once

#include "shared_signin/origin.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace shared_signin {

// Why a request gave no usable result.
enum class NetKind : std::uint8_t {
    refused = 0,      // status 401 or 403
    unavailable = 1,  // not built, not sent, no reply, or a status outside 2xx
    bad_reply = 2,    // 2xx, but the body is unreadable, not JSON or lacks a field
};

// "refused", "unavailable" or "bad-reply".
const char* net_kind_code(NetKind kind);

// The largest reply body taken in; a longer one is a bad reply and is not
// read further. Every reply of the sign-in API is a few hundred bytes.
inline constexpr std::size_t kMaxReplyBody = 1024 * 1024;

// A reply whose status line and headers arrived.
struct HttpReply {
    long status = 0;
    std::string body;
    // False when the body could not be read in time or in full, or was
    // longer than kMaxReplyBody. Bodies of replies outside 2xx are never read.
    bool body_complete = false;
};

struct HttpSettings {
    std::optional<std::string> user_agent;
    std::optional<std::chrono::milliseconds> connect_timeout;
    std::chrono::milliseconds reply_timeout;                // until the headers are in
    std::optional<std::chrono::milliseconds> body_timeout;  // after them; none: within reply_timeout
};

// connect 4 s, reply 8 s, body 8 s more, User-Agent "VorlaDesktop-Signin/0.1.0".
HttpSettings signin_http_settings();

class SigninHttpClient {
public:
    SigninHttpClient(SigninHttpClient&&) noexcept;
    SigninHttpClient& operator=(SigninHttpClient&&) noexcept;
    ~SigninHttpClient();

    const std::string& origin() const;
    const HttpSettings& settings() const;
    // True when the sign-in settings could not be applied and libcurl's
    // defaults (with a 30 s total time-out) are used instead.
    bool is_fallback() const;

    // POSTs `body` as application/json to origin + path, on a connection of
    // its own that is closed afterwards, so the request is never sent twice.
    // A reply outside 2xx ends the request at its headers. With `bearer`, adds
    // "Authorization: Bearer <bearer>", sent over HTTP/1.1 so that no header
    // compression table ever holds it; a bearer that is not a valid header
    // value sends nothing and gives unavailable.
    // With ReplyBody::drop the request ends once the reply's headers are in;
    // nothing of its body is read.
    enum class ReplyBody { read, drop };
    std::expected<HttpReply, NetKind> post_json(std::string_view path, std::string_view body,
                                                std::optional<std::string_view> bearer = std::nullopt,
                                                ReplyBody reply_body = ReplyBody::read);

private:
    struct Impl;
    friend SigninHttpClient signin_http_client(std::string origin);
    explicit SigninHttpClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Builds the client for the given origin; falls back to libcurl's defaults
// when the settings cannot be applied, and ends the process when not even
// that works (no TLS).
SigninHttpClient signin_http_client(std::string origin = default_app_origin());

// True when the text may stand in a header value: tab and visible ASCII.
bool is_valid_header_value(std::string_view value);

// 401/403: refused; other non-2xx: unavailable; 2xx with an unreadable,
// over-long or non-JSON body: bad-reply; else the body as any JSON value.
std::expected<nlohmann::json, NetKind> read_json_reply(HttpReply reply);

}  // namespace shared_signin
