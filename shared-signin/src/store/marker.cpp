#include "shared_signin/store.h"
#include "shared_signin/text.h"

#include "fs_util.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string>

namespace shared_signin {

SignedOutAt parse_signed_out_at(std::string_view text) {
    if (!is_valid_utf8(text)) return 0;
    text = trim_white_space(text);

    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return 0;

    // Accumulate on the negative side, where the signed range is one larger.
    constexpr SignedOutAt min = std::numeric_limits<SignedOutAt>::min();
    SignedOutAt value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return 0;
        const int digit = c - '0';
        if (value < (min + digit) / 10) return 0;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == min) return 0;
        value = -value;
    }
    return value;
}

SignedOutAt read_signed_out_at(const std::filesystem::path& store_dir) {
    const auto dir = detail::open_store_dir(store_dir, /*narrow=*/false);
    if (!dir) return 0;
    const auto text = detail::read_small_file(dir->get(), "signed-out-at", kMaxMarkerBytes);
    return text ? parse_signed_out_at(*text) : 0;
}

std::expected<void, std::string> write_signed_out_at(const std::filesystem::path& store_dir, SignedOutAt value) {
    // Failure is left to the open below, which then fails too.
    (void)detail::create_dirs(store_dir);
    const auto dir = detail::open_store_dir(store_dir, /*narrow=*/true);
    if (!dir) return std::unexpected(dir.error());

    // O_NOFOLLOW: a link in the marker's place must not redirect the
    // truncating write to another file.
    detail::UniqueFd fd(
        ::openat(dir->get(), "signed-out-at", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd) return std::unexpected(detail::os_error_text(errno));
    const std::string text = std::to_string(value) + "\n";
    if (const int error = detail::write_all(fd.get(), text); error != 0) {
        return std::unexpected(detail::os_error_text(error));
    }
    // A failed close can be the write's own late failure (a full disk, say).
    if (::close(fd.release()) != 0) return std::unexpected(detail::os_error_text(errno));
    return {};
}

}  // namespace shared_signin
