// Pieces shared by the URL parser's translation units.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"

namespace url::detail {

constexpr char32_t end_of_file = 0xFFFFFFFF;

constexpr bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_upper_alpha(char32_t c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_ascii_lower_alpha(char32_t c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_ascii_alpha(char32_t c) { return is_ascii_upper_alpha(c) || is_ascii_lower_alpha(c); }
constexpr bool is_ascii_alphanumeric(char32_t c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
constexpr bool is_ascii_hex_digit(char32_t c)
{
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr char32_t to_ascii_lowercase(char32_t c) { return is_ascii_upper_alpha(c) ? c + 0x20 : c; }
constexpr bool is_c0_control(char32_t c) { return c <= 0x1F; }
constexpr bool is_c0_control_or_space(char32_t c) { return c <= 0x20; }
constexpr bool is_ascii_tab_or_newline(char32_t c) { return c == '\t' || c == '\n' || c == '\r'; }
constexpr int hex_value(char32_t c)
{
    if (is_ascii_digit(c))
        return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<int>(c - 'a' + 10);
    return static_cast<int>(c - 'A' + 10);
}

// https://infra.spec.whatwg.org/#noncharacter
constexpr bool is_noncharacter(char32_t c)
{
    return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

// https://url.spec.whatwg.org/#url-code-points
constexpr bool is_url_code_point(char32_t c)
{
    if (is_ascii_alphanumeric(c))
        return true;
    switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
    case '-': case '.': case '/': case ':': case ';': case '=': case '?': case '@': case '_':
    case '~':
        return true;
    default:
        break;
    }
    return c >= 0xA0 && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF) && !is_noncharacter(c);
}

// https://url.spec.whatwg.org/#forbidden-host-code-point
constexpr bool is_forbidden_host_code_point(char32_t c)
{
    switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
        return true;
    default:
        return false;
    }
}

// https://url.spec.whatwg.org/#forbidden-domain-code-point
constexpr bool is_forbidden_domain_code_point(char32_t c)
{
    return is_forbidden_host_code_point(c) || is_c0_control(c) || c == '%' || c == 0x7F;
}

// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t c);

// https://encoding.spec.whatwg.org/#utf-8-decode-without-bom: maximal invalid
// subparts become U+FFFD.
std::u32string utf8_decode(std::string_view bytes);

bool in_encode_set(std::uint8_t byte, EncodeSet set);

// https://url.spec.whatwg.org/#utf-8-percent-encode
void append_percent_encoded(std::string& out, char32_t c, EncodeSet set);

// https://url.spec.whatwg.org/#concept-host-parser; returns the serialised host.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque);

}  // namespace url::detail
