/*
 * Wraps posix_spawn and the calls around a child's end, turning system errors into texts. A
 * started child must be collected exactly once, either by blocking in wait_for or by handing it to
 * reap_when_done, because its status can be fetched a single time.
 */
#include "process/process.h"

#include <fcntl.h>
#include <glib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

// POSIX leaves the declaration of environ to the program.
extern char** environ;

namespace vorla::process {

using shell::os_error_text;

namespace {

class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    // A copy would have the same actions destroyed twice.
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    void discard_output() {
        posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

}  // namespace

std::expected<pid_t, std::string> start(const std::vector<std::string>& argv, Lookup lookup, Output output) {
    if (argv.empty()) return std::unexpected(os_error_text(EINVAL));
    for (const auto& arg : argv) {
        // The system takes C strings, so an argument would silently end at its first NUL.
        if (arg.find('\0') != std::string::npos) return std::unexpected("nul byte found in provided data");
    }
    FileActions actions;
    if (output == Output::Discard) actions.discard_output();
    std::vector<char*> pointers;
    pointers.reserve(argv.size() + 1);
    // The pointers borrow from argv, which outlives the call; the list must end with a null
    // pointer.
    for (const auto& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
    pointers.push_back(nullptr);

    pid_t pid = -1;
    const int error = lookup == Lookup::SearchPath
                          ? posix_spawnp(&pid, pointers[0], actions.get(), nullptr, pointers.data(), environ)
                          : posix_spawn(&pid, pointers[0], actions.get(), nullptr, pointers.data(), environ);
    // posix_spawn returns its error number instead of setting errno.
    if (error != 0) return std::unexpected(os_error_text(error));
    return pid;
}

std::expected<int, std::string> wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        // A signal handler can interrupt the wait while the child still runs, so EINTR means
        // waiting again.
        if (errno != EINTR) return std::unexpected(os_error_text(errno));
    }
    return status;
}

int exit_code(int wait_status) { return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1; }

void reap_when_done(pid_t pid) {
    // The watch fires from the default main context, so that loop has to be running for the child
    // to be collected.
    g_child_watch_add(pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
}

std::expected<std::string, std::string> own_executable() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n < 0) return std::unexpected(os_error_text(errno));
    // readlink cuts a long path without an error and adds no NUL, so a completely filled buffer is
    // treated as too long.
    if (static_cast<std::size_t>(n) == sizeof buffer) return std::unexpected(os_error_text(ENAMETOOLONG));
    return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace vorla::process
