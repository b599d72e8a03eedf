#include "download/download.h"

#include <array>
#include <bit>
#include <cstring>
#include <optional>

namespace vorla::download {

namespace {

// Every mark lies above the 6-bit values, so one test finds any of them.
constexpr std::uint8_t kEnd = 0xFD;
constexpr std::uint8_t kSkip = 0xFE;
constexpr std::uint8_t kBad = 0xFF;

constexpr std::array<std::uint8_t, 256> make_table() {
    std::array<std::uint8_t, 256> table{};
    table.fill(kBad);
    for (int i = 0; i < 26; ++i) {
        table['A' + i] = static_cast<std::uint8_t>(i);
        table['a' + i] = static_cast<std::uint8_t>(26 + i);
    }
    for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<std::uint8_t>(52 + i);
    table['+'] = 62;
    table['/'] = 63;
    for (unsigned char c : {'\t', '\n', '\r', ' '}) table[c] = kSkip;
    table['='] = kEnd;
    return table;
}

constexpr auto kTable = make_table();

// The value of a character already in its place among the 24 bits of four,
// or kNotPlain for anything outside the alphabet.
constexpr std::uint32_t kNotPlain = 1u << 31;

constexpr std::array<std::uint32_t, 256> make_shifted(int shift) {
    std::array<std::uint32_t, 256> table{};
    for (int c = 0; c < 256; ++c) table[c] = kTable[c] < 64 ? std::uint32_t{kTable[c]} << shift : kNotPlain;
    return table;
}

constexpr auto kAt18 = make_shifted(18), kAt12 = make_shifted(12), kAt6 = make_shifted(6), kAt0 = make_shifted(0);

std::uint32_t plain_four(const unsigned char* s) { return kAt18[s[0]] | kAt12[s[1]] | kAt6[s[2]] | kAt0[s[3]]; }

// Decodes into dst, which has room for the worst case plus two bytes, or is
// src itself: every byte lands at or before the first character it comes
// from, and only once the characters up to it are read. Gives the bytes
// written, or nothing for a byte outside the alphabet.
std::optional<std::size_t> decode_into(const unsigned char* src, std::size_t length, unsigned char* dst) {
    std::size_t i = 0, written = 0;
    std::uint32_t bits = 0;
    int pending = 0;
    while (i < length) {
        // Eight plain characters on a byte boundary make six bytes at once,
        // stored as eight: the two over are overwritten next or lie past the end.
        if (pending == 0) {
            while (i + 8 <= length) {
                const std::uint32_t a = plain_four(src + i), b = plain_four(src + i + 4);
                if ((a | b) & kNotPlain) break;
                const std::uint64_t v = (std::uint64_t{a} << 40 | std::uint64_t{b} << 16);
                const std::uint64_t out = std::endian::native == std::endian::little ? std::byteswap(v) : v;
                std::memcpy(dst + written, &out, sizeof out);
                written += 6;
                i += 8;
            }
            if (i == length) break;
            if (i + 4 <= length) {
                const std::uint32_t v = plain_four(src + i);
                if (!(v & kNotPlain)) {
                    dst[written] = static_cast<unsigned char>(v >> 16);
                    dst[written + 1] = static_cast<unsigned char>(v >> 8);
                    dst[written + 2] = static_cast<unsigned char>(v);
                    written += 3;
                    i += 4;
                    continue;
                }
            }
        }
        const std::uint8_t value = kTable[src[i++]];
        if (value == kEnd) break;  // the rest is not looked at
        if (value == kSkip) continue;
        if (value == kBad) return std::nullopt;
        bits = (bits << 6) | value;
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            dst[written++] = static_cast<unsigned char>((bits >> pending) & 0xFF);
        }
    }
    return written;
}

}  // namespace

std::expected<std::string, std::string> decode_base64(std::string_view data) {
    std::string out;
    bool bad = false;
    // Reserved once from the text's length and not zero-filled first.
    out.resize_and_overwrite(data.size() / 4 * 3 + 3 + 2, [&](char* buffer, std::size_t) {
        auto written = decode_into(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                   reinterpret_cast<unsigned char*>(buffer));
        bad = !written;
        return written.value_or(0);
    });
    if (bad) return std::unexpected("bad base64");
    return out;
}

std::expected<void, std::string> decode_base64_in_place(std::string& data) {
    auto* text = reinterpret_cast<unsigned char*>(data.data());
    auto written = decode_into(text, data.size(), text);
    if (!written) return std::unexpected("bad base64");
    data.resize(*written);
    return {};
}

}  // namespace vorla::download
