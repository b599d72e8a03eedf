/*
 * Turns speech requests into runs of the spd-say client, each a child process. Speaking looks the
 * client up, cuts the text to its limit, cancels earlier speech and waits for that cancel to end,
 * then starts the speaker and returns while it is still talking. Stopping runs the same cancel
 * command. The one state kept here is the remembered answer of the availability probe; speaking
 * and stopping look the client up afresh.
 */
#include "speech.h"

#include "process/process.h"
#include "shared_signin/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <vector>

namespace vorla {

namespace {

using process::Lookup;
using process::Output;

// The wait status of the child, or nothing when it could not be started or waited for.
std::optional<int> run_and_wait(const std::vector<std::string>& argv, Output output) {
    auto pid = process::start(argv, Lookup::SearchPath, output);
    if (!pid) return std::nullopt;
    auto status = process::wait_for(*pid);
    if (!status) return std::nullopt;
    return *status;
}

std::vector<std::string> cancel_argv() { return {std::string(kSpeechEngine), "-C"}; }

}  // namespace

std::optional<std::string> find_speech_engine() {
    auto status = run_and_wait({"which", std::string(kSpeechEngine)}, Output::Discard);
    if (!status || process::exit_code(*status) != 0) return std::nullopt;
    return std::string(kSpeechEngine);
}

CommandResult tts_available() {
    // Only ever touched on the GUI thread.
    static bool probed = false;
    static bool available = false;
    // A failed probe is kept too, so a client installed later is reported here after a restart,
    // while tts_speak finds it at once.
    if (!probed) {
        available = find_speech_engine().has_value();
        probed = true;
    }
    return available;
}

CommandResult tts_stop() {
    if (find_speech_engine()) (void)run_and_wait(cancel_argv(), Output::Inherit);
    return nullptr;
}

CommandResult tts_speak(const TtsSpeakArgs& args) {
    auto engine = find_speech_engine();
    if (!engine) return std::unexpected("no tts backend");

    // Cut first, then tested: text whose first 400 scalars are blank counts as blank. Returning
    // before the cancel leaves speech that is already running untouched.
    const std::string text = first_scalars(args.text, kMaxSpokenChars);
    if (is_blank(text)) return nullptr;

    (void)run_and_wait(cancel_argv(), Output::Inherit);

    std::vector<std::string> argv = {*engine, "-r", rate_percentage(args.rate.value_or(1.0f))};
    if (args.lang) {
        argv.push_back("-l");
        argv.push_back(language_code(*args.lang));
    }
    // The text may begin with a dash; it must never be read as an option.
    argv.push_back("--");
    argv.push_back(text);
    auto pid = process::start(argv, Lookup::SearchPath, Output::Discard);
    if (!pid) return std::unexpected(pid.error());
    // The speaker runs on by itself.
    process::reap_when_done(*pid);
    return nullptr;
}

std::string rate_percentage(float rate) {
    // fmax returns the other operand for a NaN, so NaN becomes 0.1 and gives -90. A rate of 1.25
    // gives 25; 5.0 is cut to 2.0 and gives 100.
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
        // U8_NEXT moves i past a whole sequence, so the cut never splits a character; an
        // ill-formed sequence counts as one step too.
        U8_NEXT(text.data(), i, length, c);
    }
    return std::string(text.substr(0, static_cast<std::size_t>(i)));
}

bool is_blank(std::string_view text) { return shared_signin::trim_white_space(text).empty(); }

}  // namespace vorla
