// Build-time helper: brotli_pack <input> <output> writes <input> compressed
// with Brotli at the highest quality, tuned for text, so the embedded page
// costs as few bytes as possible in the binary.
#include <brotli/encode.h>

#include <cstdint>
#include <cstdio>
#include <expected>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Returns the whole file as bytes. An empty file is a valid result, not an error; binary mode
// keeps line endings as they are.
std::expected<std::vector<std::uint8_t>, std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected("cannot open " + path);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>()};
    if (in.bad()) return std::unexpected("cannot read " + path);
    return bytes;
}

std::expected<std::vector<std::uint8_t>, std::string> compress(
    const std::vector<std::uint8_t>& input) {
    // The buffer starts at the library's worst-case size for this input, so one call is enough and
    // no growing loop is needed.
    std::vector<std::uint8_t> output(BrotliEncoderMaxCompressedSize(input.size()));
    // A zero bound means the input is too large for a one-shot call.
    if (output.empty() && !input.empty()) return std::unexpected("input too large");
    // Even an empty input yields a few bytes of Brotli stream, so the encoder needs some room
    // whatever the bound says.
    if (output.empty()) output.resize(16);
    // Goes in as the buffer's capacity and comes back as the number of bytes written, which the
    // final resize cuts the buffer to.
    std::size_t size = output.size();
    if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                              input.size(), input.data(), &size, output.data()) != BROTLI_TRUE)
        return std::unexpected("compression failed");
    output.resize(size);
    return output;
}

std::expected<void, std::string> write_file(const std::string& path,
                                            const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the last buffered bytes, so the test comes after it. A failed open or write
    // also leaves the stream in a failed state, and this one test catches all three.
    out.close();
    if (!out) return std::unexpected("cannot write " + path);
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <input> <output>\n", argv[0]);
        return 2;
    }
    auto input = read_file(argv[1]);
    if (!input) {
        std::fprintf(stderr, "brotli_pack: %s\n", input.error().c_str());
        return 1;
    }
    // The output is not opened until compression has succeeded, so an unreadable input leaves an
    // earlier output file untouched. A failure while writing may leave it truncated.
    auto packed = compress(*input);
    if (!packed) {
        std::fprintf(stderr, "brotli_pack: %s\n", packed.error().c_str());
        return 1;
    }
    if (auto ok = write_file(argv[2], *packed); !ok) {
        std::fprintf(stderr, "brotli_pack: %s\n", ok.error().c_str());
        return 1;
    }
    return 0;
}
