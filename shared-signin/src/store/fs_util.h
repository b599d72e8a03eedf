// File helpers of the store: creating folders, whole reads and writes.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace shared_signin::detail {

// mkdir -p with mode 0777 before the umask; an existing folder is fine.
// The error is the system's text for the failing step.
std::expected<void, std::string> create_dirs(const std::filesystem::path& dir);

// The whole regular file, or none on any failure.
std::optional<std::string> read_small_file(const std::filesystem::path& path);

// Writes everything, retrying interrupted and partial writes.
bool write_all(int fd, std::string_view data);

std::string errno_text(int error);

}  // namespace shared_signin::detail
