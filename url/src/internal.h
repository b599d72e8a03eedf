// Pieces shared by the URL parser's translation units.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"

namespace url::detail {

// Classifies code points and percent-encodes them, using constexpr predicates and a lookup table
// built at compile time. The parser walks UTF-32 input, tests code points with the predicates,
// then appends UTF-8 or escaped text to a string the caller owns. ASCII is handled inline, and
// wider values go to separate functions. The sentinel below lies above U+10FFFF, so it cannot
// equal a decoded scalar value, and U+0000 in the input is not mistaken for the end.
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
// Requires a character that passes is_ascii_hex_digit. Other input falls through to the last
// return and gives a meaningless number: 'F' yields 15, but 'G' yields 16.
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
    // The mask drops bit 0 and the plane bits, so one test matches the last two code points of
    // each plane: 0x1FFFF & 0xFFFE is 0xFFFE. It also matches end_of_file.
    return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

// https://url.spec.whatwg.org/#url-code-points
constexpr bool is_url_code_point(char32_t c)
{
    if (is_ascii_alphanumeric(c))
        return true;
    // '%' is absent, so a caller that accepts escapes has to test for it separately.
    switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
    case '-': case '.': case '/': case ':': case ';': case '=': case '?': case '@': case '_':
    case '~':
        return true;
    default:
        break;
    }
    // The upper bound also rejects end_of_file.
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

void append_utf8_multibyte(std::string& out, char32_t c);

// Appends the UTF-8 form of a scalar value.
inline void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80)
        out += static_cast<char>(c);
    else
        append_utf8_multibyte(out, c);
}

// https://encoding.spec.whatwg.org/#utf-8-decode-without-bom: maximal invalid
// subparts become U+FFFD.
std::u32string utf8_decode(std::string_view bytes);

constexpr std::uint8_t encode_set_bit(EncodeSet set)
{
    // The enumerator's value is the bit position, so it must stay within 0 to 7; a shift by 8
    // would be cut to zero and the set would match no ASCII byte.
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(set));
}

// For each ASCII byte, the percent-encode sets it belongs to.
constexpr std::array<std::uint8_t, 128> make_encode_table()
{
    std::array<std::uint8_t, 128> table{};
    // Bits are ORed in, so a character may be added by several calls and keeps its earlier sets.
    // The characters must be ASCII, as the table has 128 entries.
    auto add = [&](std::string_view chars, std::initializer_list<EncodeSet> sets) {
        for (char ch : chars)
            for (EncodeSet set : sets)
                table[static_cast<unsigned char>(ch)] |= encode_set_bit(set);
    };
    // A set missing from this list would let C0 controls and 0x7F through unescaped.
    const EncodeSet all[] = {EncodeSet::C0Control, EncodeSet::Fragment, EncodeSet::Query, EncodeSet::SpecialQuery,
                             EncodeSet::Path, EncodeSet::Userinfo, EncodeSet::Component};
    // https://url.spec.whatwg.org/#c0-control-percent-encode-set: C0 controls and everything above U+007E.
    for (unsigned c = 0; c <= 0x1F; ++c)
        for (EncodeSet set : all)
            table[c] |= encode_set_bit(set);
    for (EncodeSet set : all)
        table[0x7F] |= encode_set_bit(set);
    // https://url.spec.whatwg.org/#fragment-percent-encode-set
    add(" \"<>`", {EncodeSet::Fragment});
    // https://url.spec.whatwg.org/#query-percent-encode-set
    add(" \"#<>", {EncodeSet::Query, EncodeSet::SpecialQuery, EncodeSet::Path, EncodeSet::Userinfo,
                   EncodeSet::Component});
    // https://url.spec.whatwg.org/#special-query-percent-encode-set
    add("'", {EncodeSet::SpecialQuery});
    // https://url.spec.whatwg.org/#path-percent-encode-set
    add("?^`{}", {EncodeSet::Path, EncodeSet::Userinfo, EncodeSet::Component});
    // https://url.spec.whatwg.org/#userinfo-percent-encode-set
    add("/:;=@[\\]^|", {EncodeSet::Userinfo, EncodeSet::Component});
    // https://url.spec.whatwg.org/#component-percent-encode-set
    add("$%&+,", {EncodeSet::Component});
    // As an example, '`' ends up in Fragment, Path, Userinfo and Component, but in neither query
    // set.
    return table;
}

inline constexpr auto encode_table = make_encode_table();

inline bool in_encode_set(std::uint8_t byte, EncodeSet set)
{
    // The first test must come first, since it keeps the index inside the table.
    return byte >= 0x80 || (encode_table[byte] & encode_set_bit(set)) != 0;
}

// Takes a raw byte, not a code point. The authority state calls it directly because its buffer is
// already UTF-8: sent through append_percent_encoded, byte 0xC3 would be read as U+00C3 and
// encoded a second time.
void append_percent_encoded_byte(std::string& out, std::uint8_t byte);
void append_percent_encoded_multibyte(std::string& out, char32_t c);

// https://url.spec.whatwg.org/#utf-8-percent-encode
inline void append_percent_encoded(std::string& out, char32_t c, EncodeSet set)
{
    // This test has to precede the narrowing casts, or U+0141 would shrink to 0x41 and come out as
    // 'A'. Since '%' is only in the Component set, an existing "%20" stays intact under the other
    // sets.
    if (c >= 0x80)
        append_percent_encoded_multibyte(out, c);  // every byte of it is in every set
    else if (in_encode_set(static_cast<std::uint8_t>(c), set))
        append_percent_encoded_byte(out, static_cast<std::uint8_t>(c));
    else
        out += static_cast<char>(c);
}

// https://url.spec.whatwg.org/#concept-host-parser; returns the serialised host.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque);

}  // namespace url::detail
