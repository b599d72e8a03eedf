#include "fs_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace shared_signin::detail {


std::expected<void, std::string> create_dirs(const std::filesystem::path& dir) {
    if (dir.empty()) return {};
    struct stat st{};
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return std::unexpected(os_error_text(EEXIST));
    }
    const auto parent = dir.parent_path();
    if (!parent.empty() && parent != dir) {
        if (auto made = create_dirs(parent); !made) return made;
    }
    if (::mkdir(dir.c_str(), 0777) == 0) return {};
    const int error = errno;
    // Another process may have made it in the meantime.
    if (error == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return std::unexpected(os_error_text(error));
}

std::expected<UniqueFd, std::string> open_store_dir(const std::filesystem::path& dir, bool narrow) {
    // O_NOFOLLOW refuses a link in the folder's own place; its parents may be links.
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(os_error_text(errno));
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error_text(errno));
    if (st.st_uid != ::geteuid()) return std::unexpected(os_error_text(EPERM));
    if (narrow) {
        (void)::fchmod(fd.get(), 0700);  // judged by what it then is
        if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error_text(errno));
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return std::unexpected(os_error_text(EPERM));
    return fd;
}

std::optional<std::string> read_small_file(int dir_fd, const char* name, std::size_t max_bytes) {
    // Only a regular file counts: a FIFO or a device must not block the reader
    // or feed it without end.
    UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    if (!fd) return std::nullopt;
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (st.st_size < 0 || static_cast<std::size_t>(st.st_size) > max_bytes) return std::nullopt;
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            // The file may grow while it is read.
            if (static_cast<std::size_t>(n) > max_bytes - content.size()) return std::nullopt;
            content.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            return std::nullopt;
        }
    }
    return content;
}

}  // namespace shared_signin::detail
