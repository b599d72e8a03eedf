// The session address that hands a one-time ticket to the page at start.
#pragma once

#include "shared_signin/origin.h"

#include <string>
#include <string_view>

namespace shared_signin {

// Copies RFC 3986 unreserved bytes; every other byte becomes "%XX" (upper case).
std::string percent_encode(std::string_view text);

// Reduces an address to a local path on the app origin: always begins with
// "/" and never with "//".
std::string sanitize_next(std::string_view address);

// origin + "/api/sso/session?ticket=" + percent_encode(ticket) + "&next=" + percent_encode(next_path)
std::string session_url(std::string_view ticket, std::string_view next_path,
                        std::string_view origin = default_app_origin());

}  // namespace shared_signin
