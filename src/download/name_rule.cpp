/*
 * Reduces a file name to its last path part, the kept characters and no outer dots, then accepts
 * it only with a known installer ending. No separator is left in the result, so begin can join it
 * to the channel's folder as a single name.
 */
#include "download/download.h"

#include <array>

namespace vorla::download {

namespace {

constexpr std::size_t kMaxNameLength = 128;
constexpr std::array kInstallerSuffixes = {".exe", ".msi", ".appimage", ".deb"};

bool kept(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

}  // namespace

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::expected<std::string, std::string> check_installer_name(std::string_view filename) {
    // Both separators count, so a Windows path gives its last part too.
    if (auto last = filename.find_last_of("/\\"); last != std::string_view::npos) filename.remove_prefix(last + 1);

    std::string name;
    for (char c : filename) {
        if (kept(c)) name += c;
    }
    // A name with nothing kept, or only dots, ends here, so the search from the back below finds a
    // character. '.deb' becomes 'deb' and then matches no suffix.
    const auto first = name.find_first_not_of('.');
    if (first == std::string::npos) return std::unexpected("bad installer name");
    name = name.substr(first, name.find_last_not_of('.') - first + 1);
    if (name.size() > kMaxNameLength) return std::unexpected("bad installer name");

    const std::string lower = ascii_lower(name);
    // Only the comparison uses the lowered copy: 'Foo.AppImage' passes and keeps its capitals.
    for (std::string_view suffix : kInstallerSuffixes) {
        if (lower.ends_with(suffix)) return name;
    }
    return std::unexpected("unsupported installer kind");
}

}  // namespace vorla::download
