#include "world_env.h"

#include "build_settings.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

extern char** environ;

namespace harness {

std::string world_var(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool inside_world() { return !world_var("VORLA_WORLD_DIR").empty(); }

Hosts hosts() {
    auto or_default = [](const char* name, std::string_view fallback) {
        std::string value = world_var(name);
        return value.empty() ? std::string(fallback) : value;
    };
    // The values reach the Hosts members by position: panel, data, deep, platform, foreign.
    // Reordering one side alone would still compile, as all of them are strings, and would swap
    // host names.
    return Hosts{
        or_default("VORLA_TEST_PANEL_HOST", test_settings::kPanelHost),
        or_default("VORLA_TEST_DATA_HOST", test_settings::kDataHost),
        or_default("VORLA_TEST_DEEP_HOST", test_settings::kDeepHost),
        or_default("VORLA_TEST_PLATFORM_DOMAIN", test_settings::kPlatformDomain),
        or_default("VORLA_TEST_FOREIGN_HOST", "foreign.example"),
    };
}

// ---- the stand-ins' log ----------------------------------------------------

namespace {

// A strict reader for one log line: a single object with the keys prog, argv and pid in whatever
// order, and nothing but blanks after it. pos_ is the next unread byte and goes into the error
// text. The line is held as a view, so it must outlive the parser.
class LineParser {
public:
    explicit LineParser(std::string_view s) : s_(s) {}

    // {"prog":"which","argv":["ls"],"pid":7} gives prog which, one argument ls and pid 7. The loop
    // takes one key per round and goes on only after a comma, so a comma before the closing brace
    // fails: string() then finds no quote.
    std::expected<StandinCall, std::string> call() {
        StandinCall result;
        bool have_prog = false, have_argv = false, have_pid = false;
        if (!eat('{')) return fail("expected '{'");
        do {
            auto key = string();
            if (!key) return std::unexpected(key.error());
            if (!eat(':')) return fail("expected ':'");
            if (*key == "prog") {
                auto v = string();
                if (!v) return std::unexpected(v.error());
                result.prog = std::move(*v);
                have_prog = true;
            } else if (*key == "argv") {
                if (!eat('[')) return fail("expected '[' for argv");
                if (!eat(']')) {
                    do {
                        auto v = string();
                        if (!v) return std::unexpected(v.error());
                        result.argv.push_back(std::move(*v));
                    } while (eat(','));
                    if (!eat(']')) return fail("expected ']' after argv");
                }
                have_argv = true;
            } else if (*key == "pid") {
                skip_space();
                size_t start = pos_;
                while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
                if (start == pos_) return fail("expected a number for pid");
                result.pid = std::stol(std::string(s_.substr(start, pos_ - start)));
                have_pid = true;
            } else {
                return fail("unknown key \"" + *key + "\"");
            }
        } while (eat(','));
        if (!eat('}')) return fail("expected '}'");
        skip_space();
        if (pos_ != s_.size()) return fail("text after the object");
        // The flags tell a missing key from one whose value is empty or 0, which StandinCall's
        // defaults would hide.
        if (!have_prog || !have_argv || !have_pid) return fail("prog, argv or pid missing");
        return result;
    }

private:
    std::string_view s_;
    size_t pos_ = 0;

    std::unexpected<std::string> fail(const std::string& what) const {
        return std::unexpected("stand-in log: " + what + " at byte " + std::to_string(pos_) + " of: " +
                               std::string(s_));
    }
    void skip_space() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r')) ++pos_;
    }
    // Consumes c if it is the next byte after blanks, and otherwise leaves that byte for the
    // caller to test for something else. Blanks are skipped either way.
    bool eat(char c) {
        skip_space();
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    std::optional<unsigned> hex4() {
        if (pos_ + 4 > s_.size()) return std::nullopt;
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            char c = s_[pos_++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
            else return std::nullopt;
        }
        return v;
    }
    // Writes a code point as one to four bytes, six bits in each continuation byte. 0x20AC takes
    // the three-byte branch: 0xE0 | 2, 0x80 | 2, 0x80 | 0x2C, which is E2 82 AC. Surrogates are
    // handled in string() before it calls this.
    static void put_utf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    std::expected<std::string, std::string> string() {
        if (!eat('"')) return fail("expected a string");
        std::string out;
        while (true) {
            if (pos_ >= s_.size()) return fail("unterminated string");
            char c = s_[pos_++];
            if (c == '"') return out;
            // Without the cast, bytes from 0x80 up would be negative where char is signed and
            // would be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20) return fail("raw control character in a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= s_.size()) return fail("unterminated escape");
            char e = s_[pos_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                auto cp = hex4();
                if (!cp) return fail("bad \\u escape");
                if (*cp >= 0xD800 && *cp <= 0xDBFF) {
                    if (pos_ + 2 > s_.size() || s_[pos_] != '\\' || s_[pos_ + 1] != 'u')
                        return fail("high surrogate without its pair");
                    pos_ += 2;
                    auto low = hex4();
                    if (!low || *low < 0xDC00 || *low > 0xDFFF) return fail("high surrogate without its pair");
                    put_utf8(out, 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00));
                } else if (*cp >= 0xDC80 && *cp <= 0xDCFF) {
                    out += static_cast<char>(*cp - 0xDC00);  // a byte that was not UTF-8
                } else if (*cp >= 0xDC00 && *cp <= 0xDFFF) {
                    return fail("lone low surrogate");
                } else {
                    put_utf8(out, *cp);
                }
                break;
            }
            default: return fail(std::string("unknown escape \\") + e);
            }
        }
    }
};

// For prog which and suffix .exit this is which.exit in VORLA_STANDIN_DIR. Separate files let the
// exit code and the delay be scripted independently.
std::filesystem::path control_file(std::string_view prog, const char* suffix) {
    return std::filesystem::path(world_var("VORLA_STANDIN_DIR")) / (std::string(prog) + suffix);
}

void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
}

}  // namespace

std::filesystem::path standin_log() { return world_var("VORLA_STANDIN_LOG"); }

std::expected<StandinCall, std::string> parse_standin_line(std::string_view line) {
    return LineParser(line).call();
}

std::expected<std::vector<StandinCall>, std::string> standin_calls(std::string_view prog) {
    std::vector<StandinCall> calls;
    if (standin_log().empty()) return std::unexpected(std::string("VORLA_STANDIN_LOG is not set: not inside tests/harness/world"));
    // If the log does not exist yet, the stream fails to open, getline ends the loop at once and
    // the result is an empty list.
    std::ifstream in(standin_log(), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        auto call = parse_standin_line(line);
        if (!call) return std::unexpected(call.error());
        if (prog.empty() || call->prog == prog) calls.push_back(std::move(*call));
    }
    return calls;
}

void clear_standin_log() {
    if (!standin_log().empty()) write_file(standin_log(), "");
}

void script_standin_exit(std::string_view prog, int code) { write_file(control_file(prog, ".exit"), std::to_string(code)); }

void script_standin_sleep(std::string_view prog, std::chrono::milliseconds ms) {
    write_file(control_file(prog, ".sleep"), std::to_string(ms.count()));
}

void clear_standin_script(std::string_view prog) {
    std::error_code ignored;  // absent already is fine
    std::filesystem::remove(control_file(prog, ".exit"), ignored);
    std::filesystem::remove(control_file(prog, ".sleep"), ignored);
}

namespace {
std::filesystem::path standin_path(std::string_view prog) {
    return std::filesystem::path(world_var("VORLA_WORLD_DIR")) / "bin" / std::string(prog);
}
}  // namespace

std::expected<void, std::string> remove_standin(std::string_view prog) {
    // With VORLA_WORLD_DIR empty the path would shrink to a relative one under bin, and the
    // removal would hit the current folder.
    if (!inside_world()) return std::unexpected(std::string("not inside tests/harness/world"));
    std::error_code error;
    std::filesystem::remove(standin_path(prog), error);
    if (error) return std::unexpected("cannot remove the " + std::string(prog) + " stand-in: " + error.message());
    return {};
}

std::expected<void, std::string> restore_standin(std::string_view prog) {
    if (!inside_world()) return std::unexpected(std::string("not inside tests/harness/world"));
    std::string source = world_var("VORLA_STANDIN_BIN");
    if (source.empty()) return std::unexpected(std::string("VORLA_STANDIN_BIN is not set"));
    std::error_code error;
    // create_hard_link refuses an existing target, so the old entry goes first. A hard link cannot
    // cross file systems either, which is why a copy is tried next.
    std::filesystem::remove(standin_path(prog), error);
    std::filesystem::create_hard_link(source, standin_path(prog), error);
    if (error) {
        error.clear();
        std::filesystem::copy_file(source, standin_path(prog), std::filesystem::copy_options::overwrite_existing, error);
    }
    if (error) return std::unexpected("cannot restore the " + std::string(prog) + " stand-in: " + error.message());
    return {};
}

// ---- child processes -------------------------------------------------------

namespace {

// Owns both ends; -1 marks one that was never opened or was handed on. Early returns from spawn
// thus close what they opened. On success the destructor closes this process's write ends, without
// which pump would never see the end of the output.
struct Pipe {
    int read = -1, write = -1;
    ~Pipe() {
        if (read >= 0) close(read);
        if (write >= 0) close(write);
    }
};

struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttr {
    posix_spawnattr_t attr;
    SpawnAttr() { posix_spawnattr_init(&attr); }
    ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

// Starts from this process's environment and applies options.env in order, so a later pair for the
// same name wins. The map leaves one value per name, so the child never gets an old and a new
// entry side by side.
std::vector<std::string> child_environment(const ChildOptions& options) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        env[std::string(entry.substr(0, eq))] = std::string(entry.substr(eq + 1));
    }
    for (const auto& [name, value] : options.env) {
        if (value) env[name] = *value;
        else env.erase(name);
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : env) out.push_back(name + "=" + value);
    return out;
}

}  // namespace

std::expected<Child, std::string> Child::spawn(const std::vector<std::string>& argv, const ChildOptions& options) {
    if (argv.empty()) return std::unexpected(std::string("spawn: empty argv"));
    Pipe out, err;
    int fds[2];
    // O_CLOEXEC keeps these descriptors out of spawned programs, where a stray write end would
    // hold the output open. The dup2 copies at 1 and 2 do not carry the flag, so the child keeps
    // just those.
    if (pipe2(fds, O_CLOEXEC) != 0) return std::unexpected("spawn: pipe: " + std::string(std::strerror(errno)));
    out.read = fds[0], out.write = fds[1];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::unexpected("spawn: pipe: " + std::string(std::strerror(errno)));
    err.read = fds[0], err.write = fds[1];

    SpawnActions fa;
    posix_spawn_file_actions_addopen(&fa.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa.actions, out.write, 1);
    posix_spawn_file_actions_adddup2(&fa.actions, err.write, 2);

    // Its own process group, so a time-out can also take down its helpers.
    SpawnAttr sa;
    // Blocked and ignored signals would be inherited through exec. An empty mask and default
    // handling let the signal from stop() work whatever the test process has set.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setflags(&sa.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // 0 makes the child the leader of a new group whose id is its own pid, which kill(-pid_)
    // relies on.
    posix_spawnattr_setpgroup(&sa.attr, 0);
    posix_spawnattr_setsigmask(&sa.attr, &none);
    posix_spawnattr_setsigdefault(&sa.attr, &all);

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // envp points into these strings, so env must stay alive and unchanged until posix_spawnp
    // returns.
    std::vector<std::string> env = child_environment(options);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid;
    // The error number is the return value and not errno, hence strerror(rc). The program is
    // looked up on this process's PATH; a PATH in options.env reaches only the child.
    int rc = posix_spawnp(&pid, argv[0].c_str(), &fa.actions, &sa.attr, args.data(), envp.data());
    if (rc != 0) return std::unexpected("spawn " + argv[0] + ": " + std::strerror(rc));

    Child child;
    child.pid_ = pid;
    child.out_fd_ = out.read;
    child.err_fd_ = err.read;
    out.read = err.read = -1;
    // pump reads until nothing is left, which on a blocking pipe would hang as soon as the child
    // falls quiet.
    fcntl(child.out_fd_, F_SETFL, O_NONBLOCK);
    fcntl(child.err_fd_, F_SETFL, O_NONBLOCK);
    return child;
}

Child::Child(Child&& other) noexcept { *this = std::move(other); }

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        // The child held so far is killed and reaped before its fields are overwritten. The source
        // ends up with -1 in pid and descriptors, so its destructor touches nothing.
        release();
        pid_ = std::exchange(other.pid_, -1);
        out_fd_ = std::exchange(other.out_fd_, -1);
        err_fd_ = std::exchange(other.err_fd_, -1);
        out_ = std::move(other.out_);
        err_ = std::move(other.err_);
        reaped_ = other.reaped_;
        status_ = other.status_;
    }
    return *this;
}

Child::~Child() { release(); }

// Signals only a child that is not yet reaped, because after waitpid the pid may belong to another
// process. The group goes first, then the child by itself in case it has moved to another group.
// The blocking reap leaves no zombie behind.
void Child::release() {
    if (pid_ > 0 && !reaped_) {
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        reap(true);
    }
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
    pid_ = out_fd_ = err_fd_ = -1;
}

// True once the exit status is in status_; later calls answer from reaped_ without waitpid. With
// block false, waitpid returns 0 for a running child and the result is false.
bool Child::reap(bool block) {
    if (reaped_) return true;
    if (pid_ <= 0) return false;
    while (true) {
        pid_t r = waitpid(pid_, &status_, block ? 0 : WNOHANG);
        if (r == pid_) return reaped_ = true;
        if (r < 0 && errno == EINTR) continue;
        return false;
    }
}

bool Child::running() { return pid_ > 0 && !reap(false); }

// Waits up to max_wait for output, then empties each ready pipe into out_ or err_. A negative
// max_wait would make poll wait without limit.
void Child::pump(std::chrono::milliseconds max_wait) {
    pollfd fds[2];
    int n = 0;
    if (out_fd_ >= 0) fds[n++] = {out_fd_, POLLIN, 0};
    if (err_fd_ >= 0) fds[n++] = {err_fd_, POLLIN, 0};
    if (n == 0) {
        // The child may close both pipes and keep running; sleeping here stops the loop in wait
        // from spinning.
        if (max_wait.count() > 0) poll(nullptr, 0, static_cast<int>(max_wait.count()));
        return;
    }
    if (poll(fds, static_cast<nfds_t>(n), static_cast<int>(max_wait.count())) <= 0) return;
    for (int i = 0; i < n; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        // A reference, so that closing at the end of output also sets the member to -1 and later
        // calls leave that pipe out.
        int& fd = fds[i].fd == out_fd_ ? out_fd_ : err_fd_;
        std::string& sink = fds[i].fd == out_fd_ ? out_ : err_;
        char buf[8192];
        while (true) {
            ssize_t got = read(fd, buf, sizeof buf);
            if (got > 0) {
                sink.append(buf, static_cast<size_t>(got));
                continue;
            }
            if (got == 0) {  // every writer is gone
                close(fd);
                fd = -1;
            }
            break;  // EAGAIN: nothing more now
        }
    }
}

void Child::collect() { pump(std::chrono::milliseconds(0)); }

ChildResult Child::result(bool timed_out) const {
    ChildResult r;
    r.timed_out = timed_out;
    if (reaped_) {
        if (WIFEXITED(status_)) r.exit_code = WEXITSTATUS(status_);
        if (WIFSIGNALED(status_)) r.signal = WTERMSIG(status_);
    }
    r.out = out_;
    r.err = err_;
    return r;
}

// The first reap comes before the deadline check, so a child that has already ended is not
// reported as timed out, even with a timeout of 0. Draining between the checks matters too: a
// child that writes more than a pipe holds would block and never exit.
ChildResult Child::wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Poll in short slices: helpers the child started may hold the pipes open
    // after it is gone, so an end of output is no sign of its exit.
    while (!reap(false)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(-pid_, SIGKILL);
            kill(pid_, SIGKILL);
            reap(true);
            collect();
            return result(true);
        }
        pump(std::min(left, std::chrono::milliseconds(10)));
    }
    // What the child wrote just before it exited may still lie in the pipes; this last read picks
    // it up.
    collect();
    return result(false);
}

ChildResult Child::stop(int sig, std::chrono::milliseconds grace) {
    // running() reaps a child that has ended, so sig is not sent to a pid already collected. sig
    // goes to the child alone; if it outlasts grace, wait kills the whole group.
    if (running()) kill(pid_, sig);
    return wait(grace);
}

std::expected<ChildResult, std::string> run_child(const std::vector<std::string>& argv,
                                                  std::chrono::milliseconds timeout, const ChildOptions& options) {
    auto child = Child::spawn(argv, options);
    if (!child) return std::unexpected(child.error());
    return child->wait(timeout);
}

std::expected<TmpfsMount, std::string> TmpfsMount::mount(const std::filesystem::path& path, std::size_t bytes) {
    if (!inside_world()) return std::unexpected("a tmpfs is mounted only inside the test world (tests/harness/world)");
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return std::unexpected("cannot make " + path.string() + ": " + ec.message());
    // 65536 bytes gives size=65536,mode=0755. tmpfs takes a size of 0 as no limit, so a full disk
    // needs bytes above 0.
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        return std::unexpected("cannot mount a tmpfs on " + path.string() + ": " + std::strerror(errno));
    }
    return TmpfsMount(path);
}

TmpfsMount::~TmpfsMount() {
    // Lazily, so a process still inside cannot keep the world's folder from being removed.
    if (!path_.empty()) ::umount2(path_.c_str(), MNT_DETACH);
}

}  // namespace harness
