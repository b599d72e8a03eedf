// libFuzzer target: the download chunk decoder. Its result is checked against
// a plain bit-at-a-time decoder written here from the rules, against the size
// it reserves, and white space put anywhere before the first '=' must change
// nothing. The form that decodes over the text itself must give the same. The first input byte picks where the white space goes; the rest
// is the chunk.
#include "download/download.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

std::optional<std::string> reference_decode(std::string_view text)
{
    std::string out;
    std::uint32_t bits = 0;
    int pending = 0;
    for (const char ch : text) {
        int value;
        if (ch >= 'A' && ch <= 'Z') value = ch - 'A';
        else if (ch >= 'a' && ch <= 'z') value = ch - 'a' + 26;
        else if (ch >= '0' && ch <= '9') value = ch - '0' + 52;
        else if (ch == '+') value = 62;
        else if (ch == '/') value = 63;
        else if (ch == '\t' || ch == '\n' || ch == '\r' || ch == ' ') continue;
        else if (ch == '=') break;
        else return std::nullopt;
        bits = ((bits << 6) | static_cast<std::uint32_t>(value)) & 0xFFFF;
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            out += static_cast<char>((bits >> pending) & 0xFF);
        }
    }
    return out;
}

[[noreturn]] void fail(const char* what, std::string_view text)
{
    std::fprintf(stderr, "%s\n  chunk (%zu bytes): %.*s\n", what, text.size(), static_cast<int>(text.size()),
                 text.data());
    std::abort();
}

void expect_same(const std::expected<std::string, std::string>& got, const std::expected<std::string, std::string>& want,
                 const char* what, std::string_view text)
{
    if (got.has_value() != want.has_value()) fail(what, text);
    if (got ? *got != *want : got.error() != want.error()) fail(what, text);
}

// The in-place form, on a buffer of the text's own size, so that the
// sanitizer sees any byte written past it.
std::expected<std::string, std::string> in_place(std::string_view text)
{
    std::string buffer(text);
    buffer.shrink_to_fit();
    if (auto done = vorla::download::decode_base64_in_place(buffer); !done) return std::unexpected(done.error());
    return buffer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const unsigned control = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    const auto decoded = vorla::download::decode_base64(text);
    const auto reference = reference_decode(text);
    if (decoded.has_value() != reference.has_value()) fail("accepts where the reference rejects, or the other way", text);
    if (!decoded) {
        if (decoded.error() != "bad base64") fail("rejects with another text", text);
    } else {
        if (*decoded != *reference) fail("bytes differ from the reference", text);
        if (decoded->size() > text.size() / 4 * 3 + 3) fail("more bytes than the reserved size", text);
    }

    // White space before the first '=' (or anywhere when there is none).
    static constexpr char kSpaces[] = {' ', '\t', '\n', '\r'};
    const std::size_t end = std::min(text.find('='), text.size());
    std::string one(text);
    one.insert(control * 131 % (end + 1), 1, kSpaces[control & 3]);
    expect_same(vorla::download::decode_base64(one), decoded, "one white-space byte changes the result", one);
    expect_same(in_place(text), decoded, "decoding in place changes the result", text);
    expect_same(in_place(one), decoded, "decoding in place with white space changes the result", one);

    std::string everywhere;
    everywhere.reserve(text.size() * 2 + 1);
    for (std::size_t i = 0; i < end; ++i) {
        everywhere += kSpaces[(control + i) & 3];
        everywhere += text[i];
    }
    everywhere += kSpaces[(control >> 2) & 3];
    everywhere.append(text.substr(end));
    expect_same(vorla::download::decode_base64(everywhere), decoded, "white space between the characters changes the result",
                everywhere);
    expect_same(in_place(everywhere), decoded, "decoding in place between white space changes the result", everywhere);
    return 0;
}
