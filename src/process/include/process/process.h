// Outside programs, always started from an argument vector and never through a shell.
#pragma once

#include "framework/os_error.h"

#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

namespace vorla::process {

// How argv[0] is found: by bare name through PATH, or as the path itself.
enum class Lookup { SearchPath, ExactPath };

// Standard output and error: the shell's own, or the null device. Standard
// input is always the shell's.
enum class Output { Inherit, Discard };

// Starts the program with the shell's environment. An argument holding a NUL
// byte cannot be passed and is refused before anything starts.
std::expected<pid_t, std::string> start(const std::vector<std::string>& argv, Lookup lookup, Output output);

// Waits for the child and gives its raw wait status; an error text when it
// cannot be waited for.
std::expected<int, std::string> wait_for(pid_t pid);

// The exit code of a wait status, or -1 when a signal ended the child.
int exit_code(int wait_status);

// Lets a child run on by itself: the GLib main loop collects its exit status
// once it ends, so it never lingers as a zombie.
void reap_when_done(pid_t pid);

// The full path of the running program.
std::expected<std::string, std::string> own_executable();

}  // namespace vorla::process
