#include "speech.h"

#include "shared_signin/text.h"

#include <fcntl.h>
#include <glib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <expected>
#include <limits>
#include <vector>

extern char** environ;

namespace vorla {

namespace {

std::string os_error_text(int error) {
    return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

enum class Output { Inherit, Discard };

class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    void discard_output() {
        posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    const posix_spawn_file_actions_t* actions() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// Starts a program by bare name through PATH; standard input is inherited.
std::expected<pid_t, std::string> start(const std::vector<std::string>& argv, Output output) {
    for (const auto& arg : argv) {
        if (arg.find('\0') != std::string::npos) return std::unexpected("nul byte found in provided data");
    }
    FileActions actions;
    if (output == Output::Discard) actions.discard_output();
    std::vector<char*> pointers;
    for (const auto& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
    pointers.push_back(nullptr);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, pointers[0], actions.actions(), nullptr, pointers.data(), environ);
    if (error != 0) return std::unexpected(os_error_text(error));
    return pid;
}

// The wait status of the child, or nothing when it cannot be waited for.
std::optional<int> wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    return status;
}

void run_and_wait(const std::vector<std::string>& argv, Output output) {
    if (auto pid = start(argv, output)) (void)wait_for(*pid);
}

// The speaker runs on by itself; the main loop collects its exit status so it
// does not linger as a zombie.
void reap_when_done(pid_t pid) {
    g_child_watch_add(pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
}

std::vector<std::string> cancel_argv() { return {std::string(kSpeechEngine), "-C"}; }

}  // namespace

std::optional<std::string> find_speech_engine() {
    auto pid = start({"which", std::string(kSpeechEngine)}, Output::Discard);
    if (!pid) return std::nullopt;
    auto status = wait_for(*pid);
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
    return std::string(kSpeechEngine);
}

CommandResult tts_available() {
    // Only ever touched on the GUI thread.
    static bool probed = false;
    static bool available = false;
    if (!probed) {
        available = find_speech_engine().has_value();
        probed = true;
    }
    return available;
}

CommandResult tts_stop() {
    if (find_speech_engine()) run_and_wait(cancel_argv(), Output::Inherit);
    return nullptr;
}

CommandResult tts_speak(const TtsSpeakArgs& args) {
    auto engine = find_speech_engine();
    if (!engine) return std::unexpected("no tts backend");

    const std::string text = first_scalars(args.text, kMaxSpokenChars);
    if (is_blank(text)) return nullptr;

    run_and_wait(cancel_argv(), Output::Inherit);

    std::vector<std::string> argv = {*engine, "-r", rate_percentage(args.rate.value_or(1.0f))};
    if (args.lang) {
        argv.push_back("-l");
        argv.push_back(language_code(*args.lang));
    }
    // The text may begin with a dash; it must never be read as an option.
    argv.push_back("--");
    argv.push_back(text);
    auto pid = start(argv, Output::Discard);
    if (!pid) return std::unexpected(pid.error());
    reap_when_done(*pid);
    return nullptr;
}

std::string rate_percentage(float rate) {
    float r = std::fmax(rate, 0.1f);
    r = std::fmin(r, 2.0f);
    const float p = std::round((r - 1.0f) * 100.0f);
    std::int32_t percent = 0;
    if (p >= static_cast<float>(std::numeric_limits<std::int32_t>::max())) percent = std::numeric_limits<std::int32_t>::max();
    else if (p <= static_cast<float>(std::numeric_limits<std::int32_t>::min())) percent = std::numeric_limits<std::int32_t>::min();
    else if (!std::isnan(p)) percent = static_cast<std::int32_t>(p);
    return std::to_string(std::clamp(percent, -100, 100));
}

std::string language_code(std::string_view lang) {
    return std::string(lang.substr(0, lang.find_first_of("-_")));
}

std::string first_scalars(std::string_view text, std::size_t max) {
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    for (std::size_t count = 0; count < max && i < length; ++count) {
        UChar32 c;
        U8_NEXT(text.data(), i, length, c);
    }
    return std::string(text.substr(0, static_cast<std::size_t>(i)));
}

bool is_blank(std::string_view text) { return shared_signin::trim_white_space(text).empty(); }

}  // namespace vorla
