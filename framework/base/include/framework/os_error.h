// The one form in which an operating-system failure reaches a page or a log.
#pragma once

#include <cstring>
#include <string>

namespace shell {

// The C library's message for the error number, then " (os error N)":
// "No such file or directory (os error 2)".
inline std::string os_error_text(int error) {
    return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

}  // namespace shell
