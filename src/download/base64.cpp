#include "download/download.h"

#include <array>

namespace vorla::download {

namespace {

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
    return table;
}

constexpr auto kTable = make_table();

}  // namespace

std::expected<std::string, std::string> decode_base64(std::string_view data) {
    std::string out;
    out.resize(data.size() / 4 * 3 + 3);
    std::size_t written = 0;
    std::uint32_t bits = 0;
    int pending = 0;
    for (unsigned char c : data) {
        if (c == '=') break;  // the rest is not looked at
        const std::uint8_t value = kTable[c];
        if (value == kSkip) continue;
        if (value == kBad) return std::unexpected("bad base64");
        bits = (bits << 6) | value;
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            out[written++] = static_cast<char>((bits >> pending) & 0xFF);
        }
    }
    out.resize(written);
    return out;
}

}  // namespace vorla::download
