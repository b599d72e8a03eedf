// A recording stand-in for an outside program (spd-say, xdg-open, pkexec, which).
// The world installs this one binary under each name; it knows which program it
// plays from its own path. Each call appends one JSON line to $VORLA_STANDIN_LOG:
//   {"prog":"spd-say","argv":["-w","hello"],"pid":1234}
// argv holds the arguments after the program name, byte for byte: valid UTF-8
// as is, control characters escaped, and any byte that is not valid UTF-8 as
// \udcXX (0xDC00 + the byte, like Python's surrogateescape).
// $VORLA_STANDIN_DIR/<prog>.sleep (milliseconds) delays the exit and
// $VORLA_STANDIN_DIR/<prog>.exit (a number) sets the exit status. The which
// stand-in, unless told an exit status, then runs the real which.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace {

std::string self_path(const char* argv0) {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) return std::string(buf, static_cast<size_t>(n));
    return argv0 ? argv0 : "";
}

std::string base_name(std::string_view path) {
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one.
size_t utf8_sequence_length(std::string_view s, size_t i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b0 = byte(i);
    size_t len;
    unsigned lo = 0x80, hi = 0xBF;
    if (b0 < 0x80) return 1;
    if (b0 >= 0xC2 && b0 <= 0xDF) len = 2;
    else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0) lo = 0xA0;          // no overlong forms
        if (b0 == 0xED) hi = 0x9F;          // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;          // nothing above U+10FFFF
    } else return 0;
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        unsigned char b = byte(i + k);
        unsigned l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) return 0;
    }
    return len;
}

void append_json_string(std::string& out, std::string_view s) {
    char esc[8];
    out += '"';
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t len = utf8_sequence_length(s, i);
        if (len == 0) {
            std::snprintf(esc, sizeof esc, "\\u%04x", 0xDC00u + c);
            out += esc;
            ++i;
            continue;
        }
        if (len > 1) {
            out.append(s.substr(i, len));
            i += len;
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                std::snprintf(esc, sizeof esc, "\\u%04x", c);
                out += esc;
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    out += '"';
}

bool write_all(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void record(const std::string& prog, int argc, char** argv) {
    std::string line = "{\"prog\":";
    append_json_string(line, prog);
    line += ",\"argv\":[";
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += ',';
        append_json_string(line, argv[i]);
    }
    line += "],\"pid\":" + std::to_string(getpid()) + "}\n";

    const char* log = std::getenv("VORLA_STANDIN_LOG");
    if (!log || !*log) {
        std::fprintf(stderr, "%s (test stand-in): VORLA_STANDIN_LOG is not set; call not recorded\n", prog.c_str());
        return;
    }
    int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "%s (test stand-in): cannot open %s: %s\n", prog.c_str(), log, std::strerror(errno));
        return;
    }
    // Concurrent stand-ins must not interleave their lines.
    flock(fd, LOCK_EX);
    if (!write_all(fd, line))
        std::fprintf(stderr, "%s (test stand-in): cannot write %s: %s\n", prog.c_str(), log, std::strerror(errno));
    close(fd);
}

std::optional<long> control_number(const std::string& prog, const char* suffix) {
    const char* dir = std::getenv("VORLA_STANDIN_DIR");
    if (!dir || !*dir) return std::nullopt;
    std::ifstream in(std::string(dir) + "/" + prog + suffix);
    long value;
    if (in && in >> value) return value;
    return std::nullopt;
}

// The real which is the first one on PATH that is not this stand-in.
int exec_real_which(char** argv) {
    struct stat self {};
    if (stat("/proc/self/exe", &self) != 0) return 127;
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (true) {
        auto colon = rest.find(':');
        std::string dir(rest.substr(0, colon));
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/which";
        struct stat st {};
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0 &&
            !(st.st_dev == self.st_dev && st.st_ino == self.st_ino)) {
            execv(candidate.c_str(), argv);
            std::fprintf(stderr, "which (test stand-in): cannot run %s: %s\n", candidate.c_str(), std::strerror(errno));
            return 126;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    std::fprintf(stderr, "which (test stand-in): no real which on PATH\n");
    return 127;
}

}  // namespace

int main(int argc, char** argv) {
    std::string prog = base_name(self_path(argc > 0 ? argv[0] : nullptr));
    record(prog, argc, argv);

    if (auto ms = control_number(prog, ".sleep"); ms && *ms > 0) {
        timespec ts{static_cast<time_t>(*ms / 1000), static_cast<long>(*ms % 1000) * 1000000L};
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
    }
    if (auto code = control_number(prog, ".exit")) return static_cast<int>(*code);
    if (prog == "which") return exec_real_which(argv);
    return 0;
}
