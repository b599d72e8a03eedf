// UTF-8 and percent-encoding.
#include <array>

#include "internal.h"

namespace url::detail {

void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// https://encoding.spec.whatwg.org/#utf-8-decoder
std::u32string utf8_decode(std::string_view bytes)
{
    std::u32string out;
    out.reserve(bytes.size());
    char32_t code_point = 0;
    int bytes_seen = 0;
    int bytes_needed = 0;
    std::uint8_t lower_boundary = 0x80;
    std::uint8_t upper_boundary = 0xBF;

    for (std::size_t i = 0; i < bytes.size();) {
        auto byte = static_cast<std::uint8_t>(bytes[i]);
        if (bytes_needed == 0) {
            ++i;
            if (byte <= 0x7F) {
                out += static_cast<char32_t>(byte);
            } else if (byte >= 0xC2 && byte <= 0xDF) {
                bytes_needed = 1;
                code_point = byte & 0x1F;
            } else if (byte >= 0xE0 && byte <= 0xEF) {
                if (byte == 0xE0)
                    lower_boundary = 0xA0;
                if (byte == 0xED)
                    upper_boundary = 0x9F;
                bytes_needed = 2;
                code_point = byte & 0xF;
            } else if (byte >= 0xF0 && byte <= 0xF4) {
                if (byte == 0xF0)
                    lower_boundary = 0x90;
                if (byte == 0xF4)
                    upper_boundary = 0x8F;
                bytes_needed = 3;
                code_point = byte & 0x7;
            } else {
                out += U'\uFFFD';
            }
            continue;
        }
        if (byte < lower_boundary || byte > upper_boundary) {
            // The byte is not consumed: it starts the next sequence.
            code_point = 0;
            bytes_needed = bytes_seen = 0;
            lower_boundary = 0x80;
            upper_boundary = 0xBF;
            out += U'\uFFFD';
            continue;
        }
        ++i;
        lower_boundary = 0x80;
        upper_boundary = 0xBF;
        code_point = (code_point << 6) | (byte & 0x3F);
        if (++bytes_seen == bytes_needed) {
            out += code_point;
            code_point = 0;
            bytes_needed = bytes_seen = 0;
        }
    }
    if (bytes_needed != 0)
        out += U'\uFFFD';
    return out;
}

namespace {

constexpr std::uint8_t bit(EncodeSet set) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(set)); }

// For each ASCII byte, the sets it belongs to.
constexpr std::array<std::uint8_t, 128> make_encode_table()
{
    std::array<std::uint8_t, 128> table{};
    auto add = [&](std::string_view chars, std::initializer_list<EncodeSet> sets) {
        for (char ch : chars)
            for (EncodeSet set : sets)
                table[static_cast<unsigned char>(ch)] |= bit(set);
    };
    const EncodeSet all[] = {EncodeSet::C0Control, EncodeSet::Fragment, EncodeSet::Query, EncodeSet::SpecialQuery,
                          EncodeSet::Path, EncodeSet::Userinfo, EncodeSet::Component};
    // https://url.spec.whatwg.org/#c0-control-percent-encode-set
    for (unsigned c = 0; c <= 0x1F; ++c)
        for (EncodeSet set : all)
            table[c] |= bit(set);
    for (EncodeSet set : all)
        table[0x7F] |= bit(set);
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
    return table;
}

constexpr auto encode_table = make_encode_table();

constexpr char upper_hex[] = "0123456789ABCDEF";

void append_percent_byte(std::string& out, std::uint8_t byte)
{
    out += '%';
    out += upper_hex[byte >> 4];
    out += upper_hex[byte & 0xF];
}

}  // namespace

bool in_encode_set(std::uint8_t byte, EncodeSet set)
{
    return byte >= 0x80 || (encode_table[byte] & bit(set)) != 0;
}

void append_percent_encoded(std::string& out, char32_t c, EncodeSet set)
{
    if (c < 0x80) {
        if (in_encode_set(static_cast<std::uint8_t>(c), set))
            append_percent_byte(out, static_cast<std::uint8_t>(c));
        else
            out += static_cast<char>(c);
        return;
    }
    // Every byte of a non-ASCII code point is in every set.
    std::string bytes;
    append_utf8(bytes, c);
    for (char byte : bytes)
        append_percent_byte(out, static_cast<std::uint8_t>(byte));
}

}  // namespace url::detail

namespace url {

std::string percent_encode(std::string_view input, EncodeSet set)
{
    std::string out;
    out.reserve(input.size());
    for (char ch : input) {
        auto byte = static_cast<std::uint8_t>(ch);
        if (detail::in_encode_set(byte, set))
            detail::append_percent_byte(out, byte);
        else
            out += ch;
    }
    return out;
}

// https://url.spec.whatwg.org/#percent-decode
std::string percent_decode(std::string_view input)
{
    using detail::hex_value;
    using detail::is_ascii_hex_digit;
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex_digit(static_cast<unsigned char>(input[i + 1]))
            && is_ascii_hex_digit(static_cast<unsigned char>(input[i + 2]))) {
            out += static_cast<char>(hex_value(static_cast<unsigned char>(input[i + 1])) * 16
                                     + hex_value(static_cast<unsigned char>(input[i + 2])));
            i += 2;
        } else {
            out += input[i];
        }
    }
    return out;
}

}  // namespace url
