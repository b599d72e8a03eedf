#include "download/download.h"

#include <array>
#include <bit>
#include <cstring>
#include <optional>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

#if defined(__x86_64__)
// Runs of 32 plain characters, 24 bytes each, stored as 32 like the runs of
// eight below; stops at the first run holding anything but the alphabet.
// Gives the characters used. (Muła and Lemire's nibble tables.)
__attribute__((target("avx2"))) std::size_t decode_runs_avx2(const unsigned char* src, std::size_t length,
                                                             unsigned char* dst, std::size_t& written) {
    const __m256i lut_lo = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                            0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                            0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i lut_hi = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                            0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                                            0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m256i lut_roll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4,
                                              -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i nibble = _mm256_set1_epi8(0x0F), slash = _mm256_set1_epi8('/');
    const __m256i pack_pairs = _mm256_set1_epi32(0x01400140), pack_quads = _mm256_set1_epi32(0x00011000);
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4,
                                           10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    std::size_t i = 0;
    while (i + 32 <= length) {
        const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        const __m256i hi = _mm256_and_si256(_mm256_srli_epi32(in, 4), nibble);
        const __m256i lo = _mm256_and_si256(in, nibble);
        if (!_mm256_testz_si256(_mm256_shuffle_epi8(lut_lo, lo), _mm256_shuffle_epi8(lut_hi, hi))) break;
        const __m256i roll = _mm256_shuffle_epi8(lut_roll, _mm256_add_epi8(_mm256_cmpeq_epi8(in, slash), hi));
        const __m256i values = _mm256_add_epi8(in, roll);
        const __m256i quads = _mm256_madd_epi16(_mm256_maddubs_epi16(values, pack_pairs), pack_quads);
        const __m256i out = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(quads, order), lanes);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + written), out);
        written += 24;
        i += 32;
    }
    return i;
}

bool has_avx2() {
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    return has;
}
#endif

// Decodes into dst, which has room for the worst case plus eight bytes, or is
// src itself: every byte lands at or before the first character it comes
// from, and only once the characters up to it are read. Gives the bytes
// written, or nothing for a byte outside the alphabet.
std::optional<std::size_t> decode_into(const unsigned char* src, std::size_t length, unsigned char* dst) {
    std::size_t i = 0, written = 0;
    std::uint32_t bits = 0;
    int pending = 0;
#if defined(__x86_64__)
    const bool avx2 = has_avx2();
#endif
    while (i < length) {
        // Eight plain characters on a byte boundary make six bytes at once,
        // stored as eight: the two over are overwritten next or lie past the end.
        // Runs of 32 go faster still.
        if (pending == 0) {
#if defined(__x86_64__)
            if (avx2) i += decode_runs_avx2(src + i, length - i, dst, written);
#endif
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
    out.resize_and_overwrite(data.size() / 4 * 3 + 3 + 8, [&](char* buffer, std::size_t) {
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
