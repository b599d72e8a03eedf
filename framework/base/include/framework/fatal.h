// The end of a process that meets a fault it cannot handle.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace shell {

// Writes the message and a line feed to standard error and aborts the process.
[[noreturn]] inline void fatal(std::string_view message) {
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::abort();
}

}  // namespace shell
