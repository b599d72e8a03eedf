// What a test sees of the world tests/harness/world built around it: the host
// names, the stand-ins' log and controls, and a way to run a child process
// with a time-out.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace harness {

// The value of an environment variable the world exports; "" when unset.
std::string world_var(const char* name);

// True inside the world (VORLA_WORLD_DIR is set).
bool inside_world();

struct Hosts {
    // Each from its variable, else from the build settings.
    std::string panel;     // VORLA_TEST_PANEL_HOST
    std::string data;      // VORLA_TEST_DATA_HOST
    std::string deep;      // VORLA_TEST_DEEP_HOST
    std::string platform;  // VORLA_TEST_PLATFORM_DOMAIN
    std::string foreign;   // VORLA_TEST_FOREIGN_HOST, e.g. foreign.example
};
// Each resolves to 127.0.0.1 inside the world and is named in the server's certificate.
Hosts hosts();

// One call of a stand-in (spd-say, xdg-open, pkexec, which).
struct StandinCall {
    std::string prog{};
    std::vector<std::string> argv{};  // the arguments after the program name, byte for byte
    long pid = 0;
    bool operator==(const StandinCall&) const = default;
};

std::filesystem::path standin_log();  // $VORLA_STANDIN_LOG
// Parses one log line; the error names what is wrong with it.
std::expected<StandinCall, std::string> parse_standin_line(std::string_view line);
// Every call so far, in order; prog "" = all programs. A line that does not
// parse is an error, so a broken stand-in cannot pass unnoticed.
std::expected<std::vector<StandinCall>, std::string> standin_calls(std::string_view prog = "");
void clear_standin_log();

// Scripts the stand-in for prog: later calls exit with code / sleep ms first.
void script_standin_exit(std::string_view prog, int code);
void script_standin_sleep(std::string_view prog, std::chrono::milliseconds ms);
void clear_standin_script(std::string_view prog);  // back to: no delay, exit 0

// Takes prog's stand-in off PATH (the machine has no real one), so `which`
// and spawning it fail as on a machine without the program; restore_standin
// puts it back.
std::expected<void, std::string> remove_standin(std::string_view prog);
std::expected<void, std::string> restore_standin(std::string_view prog);

// A child process started with posix_spawnp: stdin from /dev/null, stdout and
// stderr captured. The destructor kills (SIGKILL) and reaps a child still running.
struct ChildOptions {
    // name -> value, or nullopt to remove it from the child's environment
    std::vector<std::pair<std::string, std::optional<std::string>>> env{};
};

struct ChildResult {
    bool timed_out = false;  // the child was still running at the deadline and was killed
    int exit_code = -1;      // when it exited normally
    int signal = 0;          // when a signal ended it
    std::string out{}, err{};
    bool exited_with(int code) const { return !timed_out && signal == 0 && exit_code == code; }
};

class Child {
public:
    static std::expected<Child, std::string> spawn(const std::vector<std::string>& argv, const ChildOptions& options = {});
    Child(Child&&) noexcept;
    Child& operator=(Child&&) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const { return pid_; }
    bool running();
    // Waits up to timeout for the child to end, collecting its output; on
    // time-out it is killed with SIGKILL and timed_out is set.
    ChildResult wait(std::chrono::milliseconds timeout);
    // Sends sig (SIGTERM by default), then waits up to grace before SIGKILL.
    ChildResult stop(int sig = 15, std::chrono::milliseconds grace = std::chrono::seconds(5));
    // Output collected so far (wait() also returns it).
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }
    // Reads what is ready now, without waiting.
    void collect();

private:
    Child() = default;
    void release();
    pid_t pid_ = -1;
    int out_fd_ = -1, err_fd_ = -1;
    std::string out_, err_;
    bool reaped_ = false;
    int status_ = 0;
    bool reap(bool block);
    void pump(std::chrono::milliseconds max_wait);
    ChildResult result(bool timed_out) const;
};

// Runs argv to its end or the time-out.
std::expected<ChildResult, std::string> run_child(const std::vector<std::string>& argv,
                                                  std::chrono::milliseconds timeout,
                                                  const ChildOptions& options = {});

// A small tmpfs mounted over `path` (made when missing) for as long as the
// object lives: a full disk on demand. The world has a mount namespace of its
// own, so the mount is seen by the world's processes only.
class TmpfsMount {
public:
    static std::expected<TmpfsMount, std::string> mount(const std::filesystem::path& path, std::size_t bytes);
    TmpfsMount(TmpfsMount&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    TmpfsMount& operator=(TmpfsMount&&) = delete;
    TmpfsMount(const TmpfsMount&) = delete;
    ~TmpfsMount();
    const std::filesystem::path& path() const { return path_; }

private:
    explicit TmpfsMount(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

}  // namespace harness
