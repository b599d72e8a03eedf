#include "shared_signin/session.h"
#include "shared_signin/text.h"

namespace shared_signin {

std::string default_app_origin() { return VORLA_APP_ORIGIN; }

std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                                b == '-' || b == '.' || b == '_' || b == '~';
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        }
    }
    return out;
}

std::string sanitize_next(std::string_view address) {
    std::string_view rest = trim_white_space(address);
    if (const auto scheme_end = rest.find("://"); scheme_end != std::string_view::npos) {
        rest.remove_prefix(scheme_end + 3);
    }
    // Whatever stands before the first "/", "?" or "#" is a host (or junk),
    // never part of the path.
    std::string path;
    const auto start = rest.find_first_of("/?#");
    if (start == std::string_view::npos) {
        path = "/";
    } else if (rest[start] == '/') {
        path = rest.substr(start);
    } else {
        path = "/" + std::string(rest.substr(start));
    }
    // A browser drops tabs and newlines anywhere in an address and reads "\"
    // as "/"; with them, "//host/…" would leave the origin.
    std::erase_if(path, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
    const std::size_t slashes = path.find_first_not_of("/\\");
    return "/" + (slashes == std::string::npos ? std::string() : path.substr(slashes));
}

std::string session_url(std::string_view ticket, std::string_view next_path, std::string_view origin) {
    return std::string(origin) + "/api/sso/session?ticket=" + percent_encode(ticket) +
           "&next=" + percent_encode(next_path);
}

}  // namespace shared_signin
