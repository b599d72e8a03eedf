#include "download/download.h"

#include <array>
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

}  // namespace

namespace {

// Decodes into dst, which has room for the worst case; gives the bytes
// written, or nothing for a byte outside the alphabet.
std::optional<std::size_t> decode_into(std::string_view data, unsigned char* dst) {
    const auto* src = reinterpret_cast<const unsigned char*>(data.data());
    const std::size_t length = data.size();
    std::size_t i = 0, written = 0;
    std::uint32_t bits = 0;
    int pending = 0;
    while (i < length) {
        // Four plain characters on a byte boundary make three bytes at once.
        if (pending == 0 && i + 4 <= length) {
            const std::uint32_t a = kTable[src[i]], b = kTable[src[i + 1]], c = kTable[src[i + 2]], d = kTable[src[i + 3]];
            if (((a | b | c | d) & 0xC0) == 0) {
                const std::uint32_t v = a << 18 | b << 12 | c << 6 | d;
                dst[written] = static_cast<unsigned char>(v >> 16);
                dst[written + 1] = static_cast<unsigned char>(v >> 8);
                dst[written + 2] = static_cast<unsigned char>(v);
                written += 3;
                i += 4;
                continue;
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
    out.resize_and_overwrite(data.size() / 4 * 3 + 3, [&](char* buffer, std::size_t) {
        auto written = decode_into(data, reinterpret_cast<unsigned char*>(buffer));
        bad = !written;
        return written.value_or(0);
    });
    if (bad) return std::unexpected("bad base64");
    return out;
}

}  // namespace vorla::download
