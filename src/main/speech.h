// Speech through speech-dispatcher's command-line client, found on PATH.
#pragma once

#include "own_page.h"

#include <optional>
#include <string>
#include <string_view>

namespace vorla {

inline constexpr std::string_view kSpeechEngine = "spd-say";
inline constexpr std::size_t kMaxSpokenChars = 400;

struct TtsSpeakArgs {
    std::string text;
    std::optional<std::string> lang;
    std::optional<float> rate;  // 1.0 when absent
};

// "spd-say" when `which spd-say` succeeds; asks afresh on every call.
std::optional<std::string> find_speech_engine();

// The first probe's answer, kept for the life of the process.
CommandResult tts_available();
CommandResult tts_speak(const TtsSpeakArgs& args);
CommandResult tts_stop();

// The client's rate argument: -90 .. 100, computed in single precision.
std::string rate_percentage(float rate);
// "fa-IR" -> "fa", "en_US" -> "en"; everything before the first '-' or '_'.
std::string language_code(std::string_view lang);
// The first `max` Unicode scalar values of UTF-8 text.
std::string first_scalars(std::string_view text, std::size_t max);
// True when the text holds nothing but Unicode White_Space.
bool is_blank(std::string_view text);

}  // namespace vorla
