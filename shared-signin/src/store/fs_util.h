// File helpers of the store: creating folders, whole reads and writes.
#pragma once

#include "framework/os_error.h"
#include "framework/unique_fd.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace shared_signin::detail {

using shell::UniqueFd;
using shell::os_error_text;
using shell::write_all;

// mkdir -p with mode 0777 before the umask; an existing folder is fine.
// The error is the system's text for the failing step.
std::expected<void, std::string> create_dirs(const std::filesystem::path& dir);

// Opens the store folder for use. Without XDG_RUNTIME_DIR it lies in a shared
// folder under a name anyone can compute, so it is used only when it is a real
// folder (not a symbolic link), belongs to this user, and is writable by
// nobody else; with `narrow`, its mode is first set to 0700. The error is the
// system's text.
std::expected<UniqueFd, std::string> open_store_dir(const std::filesystem::path& dir, bool narrow);

// The whole regular file `name` in the folder, or none on any failure,
// including a symbolic link or more than `max_bytes` of content.
std::optional<std::string> read_small_file(int dir_fd, const char* name, std::size_t max_bytes);

}  // namespace shared_signin::detail
