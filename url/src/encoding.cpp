// UTF-8 and percent-encoding.
#include "internal.h"

namespace url::detail {

// Expects c to be at least 0x80, as a smaller value would come out as an overlong two-byte form.
// The lead byte marks the length and each later byte carries six bits, so U+00E9 becomes C3 A9.
void append_utf8_multibyte(std::string& out, char32_t c)
{
    if (c < 0x800) {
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
    // Never more code points than bytes: fill a sized buffer and cut it to length.
    std::u32string out(bytes.size(), U'\0');
    std::size_t length = 0;
    char32_t code_point = 0;
    int bytes_seen = 0;
    int bytes_needed = 0;
    // These bounds apply to the next continuation byte only. Some lead bytes narrow them, and they
    // go back to 80..BF once that byte is accepted or rejected.
    std::uint8_t lower_boundary = 0x80;
    std::uint8_t upper_boundary = 0xBF;

    for (std::size_t i = 0; i < bytes.size();) {
        auto byte = static_cast<std::uint8_t>(bytes[i]);
        if (bytes_needed == 0) {
            ++i;
            if (byte <= 0x7F) {
                // C0 and C1 match no lead range, since they could only start overlong forms of
                // ASCII.
                out[length++] = byte;
            } else if (byte >= 0xC2 && byte <= 0xDF) {
                bytes_needed = 1;
                code_point = byte & 0x1F;
            } else if (byte >= 0xE0 && byte <= 0xEF) {
                // After E0, a second byte below A0 would encode a value under U+0800, which fits
                // in two bytes.
                if (byte == 0xE0)
                    lower_boundary = 0xA0;
                // After ED, a second byte above 9F would give a surrogate, U+D800 to U+DFFF.
                if (byte == 0xED)
                    upper_boundary = 0x9F;
                bytes_needed = 2;
                code_point = byte & 0xF;
            } else if (byte >= 0xF0 && byte <= 0xF4) {
                // F0 needs at least 90 to reach U+10000, and F4 at most 8F to stay within
                // U+10FFFF.
                if (byte == 0xF0)
                    lower_boundary = 0x90;
                if (byte == 0xF4)
                    upper_boundary = 0x8F;
                bytes_needed = 3;
                code_point = byte & 0x7;
            } else {
                out[length++] = U'\uFFFD';
            }
            continue;
        }
        if (byte < lower_boundary || byte > upper_boundary) {
            // The byte is not consumed: it starts the next sequence.
            code_point = 0;
            bytes_needed = bytes_seen = 0;
            lower_boundary = 0x80;
            upper_boundary = 0xBF;
            // The lead byte was consumed without output, so this write still fits the buffer. For
            // E2 82 41 the result is U+FFFD, then "A" on the next pass.
            out[length++] = U'\uFFFD';
            continue;
        }
        ++i;
        lower_boundary = 0x80;
        upper_boundary = 0xBF;
        // Each continuation byte adds six low bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        code_point = (code_point << 6) | (byte & 0x3F);
        if (++bytes_seen == bytes_needed) {
            out[length++] = code_point;
            code_point = 0;
            bytes_needed = bytes_seen = 0;
        }
    }
    // A truncated sequence is at least one byte, so there is room for its U+FFFD.
    if (bytes_needed != 0)
        out[length++] = U'\uFFFD';
    out.resize(length);
    return out;
}

namespace {
constexpr char upper_hex[] = "0123456789ABCDEF";
}

void append_percent_encoded_byte(std::string& out, std::uint8_t byte)
{
    const char encoded[3] = {'%', upper_hex[byte >> 4], upper_hex[byte & 0xF]};
    out.append(encoded, 3);
}

void append_percent_encoded_multibyte(std::string& out, char32_t c)
{
    // The UTF-8 bytes are built first because escapes are per byte, not per code point: U+00E9
    // gives "%C3%A9".
    std::string bytes;
    append_utf8_multibyte(bytes, c);
    for (char byte : bytes)
        append_percent_encoded_byte(out, static_cast<std::uint8_t>(byte));
}

}  // namespace url::detail

namespace url {

std::string percent_encode(std::string_view input, EncodeSet set)
{
    std::string out;
    // This is only a lower bound, as each encoded byte grows to three characters.
    out.reserve(input.size());
    for (char ch : input) {
        auto byte = static_cast<std::uint8_t>(ch);
        if (detail::in_encode_set(byte, set))
            detail::append_percent_encoded_byte(out, byte);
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
        // The bound requires both digits to exist, so a trailing "%4" is copied unchanged.
        if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex_digit(static_cast<unsigned char>(input[i + 1]))
            && is_ascii_hex_digit(static_cast<unsigned char>(input[i + 2]))) {
            // For "%2F" this is 2 * 16 + 15 = 47, a "/". The result may be invalid UTF-8, which is
            // why parse_host runs utf8_decode on it.
            out += static_cast<char>(hex_value(static_cast<unsigned char>(input[i + 1])) * 16
                                     + hex_value(static_cast<unsigned char>(input[i + 2])));
            // Together with the loop's own increment this passes the whole escape. Decoded output
            // is not scanned again, so "%2541" yields "%41".
            i += 2;
        } else {
            out += input[i];
        }
    }
    return out;
}

}  // namespace url
