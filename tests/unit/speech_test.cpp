// Speech commands against the world's recording stand-ins for `which` and
// `spd-say`: which programs start, with which arguments, in which order.
#include "speech.h"
#include "world_env.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

namespace fs = std::filesystem;
using harness::StandinCall;
using namespace std::chrono_literals;
using Argv = std::vector<std::string>;

// These three build the log entries the tests expect. The pid is 0 because calls() sets it to 0 in
// the logged entries as well.
StandinCall which_probe() { return {"which", {"spd-say"}, 0}; }
StandinCall cancel() { return {"spd-say", {"-C"}, 0}; }
StandinCall speak(Argv argv) { return {"spd-say", std::move(argv), 0}; }

// The calls logged so far with their pids dropped; waits for at least
// `expected` of them, since the speaking process is not waited for.
std::vector<StandinCall> calls(std::size_t expected) {
    // Polls every 10 ms for up to 5 seconds. When too few calls arrive, it returns what there is,
    // and the comparison in EXPECT_CALLS then fails with both lists printed.
    std::vector<StandinCall> seen;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    do {
        auto logged = harness::standin_calls();
        EXPECT_TRUE(logged.has_value()) << logged.error();
        if (!logged) return {};
        seen = std::move(*logged);
        if (seen.size() >= expected) break;
        std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < deadline);
    // A few more milliseconds so that a call too many is not missed.
    std::this_thread::sleep_for(50ms);
    // Read again after the pause, so the result is the later state of the log rather than the one
    // that ended the loop.
    if (auto logged = harness::standin_calls()) seen = std::move(*logged);
    // Pids differ from run to run and would make every comparison fail.
    for (auto& call : seen) call.pid = 0;
    return seen;
}

std::string print(const std::vector<StandinCall>& calls) {
    std::string out;
    for (const auto& call : calls) {
        out += call.prog;
        // Brackets make empty arguments and inner spaces visible: speaking "two words" prints as
        // spd-say [-r] [0] [--] [two words].
        for (const auto& arg : call.argv) out += " [" + arg + "]";
        out += "\n";
    }
    return out;
}

// Takes the whole expected log in order; its length is also the number of calls to wait for. A
// macro rather than a function, so that a failure is reported at the line of the test using it.
#define EXPECT_CALLS(...)                                              \
    do {                                                               \
        const std::vector<StandinCall> want = {__VA_ARGS__};           \
        const auto got = calls(want.size());                           \
        EXPECT_EQ(got, want) << "got:\n" << print(got) << "want:\n" << print(want); \
    } while (0)

class Speech : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes GoogleTest skip the test body, so no test runs against the
        // machine's real speech programs.
        ASSERT_TRUE(harness::inside_world()) << "run inside tests/harness/world: it puts the stand-ins on PATH";
        // Scripted exits and the log outlive a single test, so each test starts by clearing what
        // an earlier one, perhaps cut short, left behind.
        harness::clear_standin_script("which");
        harness::clear_standin_script("spd-say");
        harness::clear_standin_log();
    }
    void TearDown() override {
        harness::clear_standin_script("which");
        harness::clear_standin_script("spd-say");
    }
};

// PATH with the `which` stand-in (and the real which it hands over to) but
// no spd-say at all.
class PathWithoutEngine {
public:
    PathWithoutEngine() {
        // The pid keeps folders apart when the test binary and a child of it both use this class.
        dir_ = fs::path(harness::world_var("VORLA_WORLD_DIR")) / ("no-engine-" + std::to_string(getpid()));
        fs::create_directories(dir_ / "standin");
        fs::create_directories(dir_ / "real");
        const fs::path standin_which = fs::path(harness::world_var("VORLA_WORLD_DIR")) / "bin" / "which";
        fs::create_symlink(standin_which, dir_ / "standin" / "which");
        // canonical() follows any chain of links first, so the new link points straight at the
        // real program.
        fs::create_symlink(fs::canonical("/usr/bin/which"), dir_ / "real" / "which");
        // Copied into a string before setenv, which may invalidate the pointer getenv returned.
        saved_ = std::getenv("PATH");
        setenv("PATH", ((dir_ / "standin").string() + ":" + (dir_ / "real").string()).c_str(), 1);
    }
    ~PathWithoutEngine() {
        setenv("PATH", saved_.c_str(), 1);
        // The overload with an error code does not throw on a failed removal, which a destructor
        // must not do.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

private:
    fs::path dir_;
    std::string saved_;
};

TEST(RatePercentage, SinglePrecisionHalvesAwayFromZeroWithinTheClientsRange) {
    struct Case {
        float rate;
        const char* percent;
    };
    const Case cases[] = {
        {0.0f, "-90"},   {0.05f, "-90"}, {0.1f, "-90"},  {0.5f, "-50"},  {0.75f, "-25"}, {0.875f, "-13"},
        {1.0f, "0"},     {1.125f, "13"}, {1.5f, "50"},   {2.0f, "100"},  {3.0f, "100"},  {-4.0f, "-90"},
        {1.004f, "0"},   {1.006f, "1"},  {0.994f, "-1"}, {1e30f, "100"},
    };
    for (const auto& c : cases) EXPECT_EQ(vorla::rate_percentage(c.rate), c.percent) << "rate " << c.rate;
}

// The rest of the tag is dropped whatever it holds, while letter case and leading spaces are kept
// as given.
TEST(LanguageCode, EverythingBeforeTheFirstDashOrUnderscore) {
    const std::pair<const char*, const char*> cases[] = {
        {"fa-IR", "fa"}, {"en_US", "en"}, {"de", "de"}, {"", ""},       {"-IR", ""},
        {"_x", ""},      {"FA-ir", "FA"}, {" fa", " fa"}, {"zh-Hant-TW", "zh"}, {"pt_BR-x", "pt"},
    };
    for (const auto& [lang, code] : cases) EXPECT_EQ(vorla::language_code(lang), code) << "lang " << lang;
}

// The first literal is split before "bc" because a hex escape takes as many hex digits as follow,
// and b and c would count as such.
TEST(SpokenText, CountsScalarValuesAndTestsUnicodeWhiteSpace) {
    // U+1F600 is one scalar value, four bytes, two UTF-16 units.
    EXPECT_EQ(vorla::first_scalars("a\xF0\x9F\x98\x80" "bc", 2), "a\xF0\x9F\x98\x80");
    // Four letters of two bytes each; three of them make six bytes, so the limit counts neither
    // bytes nor cuts a letter in half.
    EXPECT_EQ(vorla::first_scalars("\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85", 3), "\xD8\xB3\xD9\x84\xD8\xA7");
    EXPECT_EQ(vorla::first_scalars("short", 400), "short");
    EXPECT_EQ(vorla::first_scalars("", 400), "");

    EXPECT_TRUE(vorla::is_blank(""));
    EXPECT_TRUE(vorla::is_blank(" \t\r\n\v\f"));
    EXPECT_TRUE(vorla::is_blank("\xC2\xA0\xE3\x80\x80\xE2\x80\xA8\xC2\x85"));  // NBSP, ideographic space, LS, NEL
    EXPECT_FALSE(vorla::is_blank("\xE2\x80\x8B"));  // zero-width space is not White_Space
    EXPECT_FALSE(vorla::is_blank("  x  "));
}

TEST_F(Speech, SpeakArgumentsFromRateLangAndText) {
    struct Case {
        const char* name;
        vorla::TtsSpeakArgs args;
        Argv spoken;
    };
    // 250 groups of 4 scalar values make 1000. A group is 8 bytes or 5 UTF-16 units long, so a
    // limit of 400 counted in either of those would cut at 50 or 80 groups instead of the 100
    // expected below.
    const std::string thousand = [] {
        std::string s;
        for (int i = 0; i < 250; ++i) s += "a\xD8\xA8 \xF0\x9F\x98\x80";  // 4 scalar values each
        return s;
    }();
    const std::string first_400 = [] {
        std::string s;
        for (int i = 0; i < 100; ++i) s += "a\xD8\xA8 \xF0\x9F\x98\x80";
        return s;
    }();
    // The "--" before the text is what lets "-C now" be spoken instead of being read as the cancel
    // option. A language beginning with a dash still passes -l, with nothing before the dash to go
    // in it.
    const Case cases[] = {
        {"defaults", {"hello", std::nullopt, std::nullopt}, {"-r", "0", "--", "hello"}},
        {"rate 0.05", {"hi", std::nullopt, 0.05f}, {"-r", "-90", "--", "hi"}},
        {"rate 0.1", {"hi", std::nullopt, 0.1f}, {"-r", "-90", "--", "hi"}},
        {"rate 0.875", {"hi", std::nullopt, 0.875f}, {"-r", "-13", "--", "hi"}},
        {"rate 1.125", {"hi", std::nullopt, 1.125f}, {"-r", "13", "--", "hi"}},
        {"rate 3", {"hi", std::nullopt, 3.0f}, {"-r", "100", "--", "hi"}},
        {"lang fa-IR", {"hi", "fa-IR", std::nullopt}, {"-r", "0", "-l", "fa", "--", "hi"}},
        {"lang en_US", {"hi", "en_US", std::nullopt}, {"-r", "0", "-l", "en", "--", "hi"}},
        {"lang de", {"hi", "de", 1.5f}, {"-r", "50", "-l", "de", "--", "hi"}},
        {"lang empty", {"hi", "", std::nullopt}, {"-r", "0", "-l", "", "--", "hi"}},
        {"lang -x", {"hi", "-x", std::nullopt}, {"-r", "0", "-l", "", "--", "hi"}},
        {"leading dash", {"-C now", std::nullopt, std::nullopt}, {"-r", "0", "--", "-C now"}},
        {"spaces kept", {"  two words \n", std::nullopt, std::nullopt}, {"-r", "0", "--", "  two words \n"}},
        {"1000 characters", {thousand, std::nullopt, std::nullopt}, {"-r", "0", "--", first_400}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the calls of earlier cases would still be in the log and the exact
        // comparison would fail.
        harness::clear_standin_log();
        auto result = vorla::tts_speak(c.args);
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_TRUE(result->is_null());
        // The order matters: probe for the program, cancel what is being spoken, then speak.
        EXPECT_CALLS(which_probe(), cancel(), speak(c.spoken));
    }
}

TEST_F(Speech, NothingToSayStartsNeitherCancelNorSpeaker) {
    // The last text does contain words, but after the first 400 characters. That it counts as
    // nothing to say shows the text is cut before it is tested for blankness.
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"white space only", " \t\n\xE3\x80\x80\xC2\xA0"},
        {"400 spaces, then words", std::string(400, ' ') + "then words"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        harness::clear_standin_log();
        auto result = vorla::tts_speak({text, "fa-IR", 1.0f});
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_TRUE(result->is_null());
        EXPECT_CALLS(which_probe());
    }
}

TEST_F(Speech, TextWithNulFailsAfterTheCancelWithoutStartingTheSpeaker) {
    // The explicit length of 12 (6 + 1 + 5) keeps the part after the NUL, where the plain literal
    // would end at "before".
    auto result = vorla::tts_speak({std::string("before\0after", 12), std::nullopt, std::nullopt});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "nul byte found in provided data");
    EXPECT_CALLS(which_probe(), cancel());
}

TEST_F(Speech, SpeakerThatCannotStartGivesTheSystemError) {
    PathWithoutEngine path;
    harness::script_standin_exit("which", 0);  // claims spd-say is there
    auto result = vorla::tts_speak({"hello", std::nullopt, std::nullopt});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
    EXPECT_CALLS(which_probe());
}

TEST_F(Speech, StopProbesAfreshAndCancels) {
    for (int i = 0; i < 2; ++i) {
        auto result = vorla::tts_stop();
        ASSERT_TRUE(result.has_value());
        EXPECT_TRUE(result->is_null());
    }
    // Two stops give two probes, so this path does not reuse an earlier answer.
    EXPECT_CALLS(which_probe(), cancel(), which_probe(), cancel());
}

TEST_F(Speech, EveryCallProbesWhenTheProbeSaysNo) {
    harness::script_standin_exit("which", 1);
    // The same "no" is an error for speaking but a success for stopping, as the next check shows.
    EXPECT_EQ(vorla::tts_speak({"hello", std::nullopt, std::nullopt}), std::unexpected(std::string("no tts backend")));
    EXPECT_EQ(vorla::tts_stop(), vorla::CommandResult(nullptr));
    EXPECT_CALLS(which_probe(), which_probe());
}

TEST_F(Speech, WithoutTheClientOnPath) {
    PathWithoutEngine path;
    EXPECT_FALSE(vorla::find_speech_engine().has_value());
    const std::string texts[] = {"hello", "", "   "};
    for (const auto& text : texts) {
        // Blank texts fail here too, though they succeed when the program exists: the probe comes
        // before the look at the text.
        EXPECT_EQ(vorla::tts_speak({text, "fa-IR", 1.0f}), std::unexpected(std::string("no tts backend")))
            << "text [" << text << "]";
    }
    EXPECT_EQ(vorla::tts_stop(), vorla::CommandResult(nullptr));
    // Five probes: one from find_speech_engine, three from the texts and one from the stop.
    EXPECT_CALLS(which_probe(), which_probe(), which_probe(), which_probe(), which_probe());
}

// The availability cache lives for the process, so each of these runs in a
// child process of its own. Nothing else in this binary calls tts_available.
class SpeechAvailability : public Speech {
protected:
    void SetUp() override {
        Speech::SetUp();
        // In this style the child runs the binary again from the start instead of continuing from
        // a fork, so the cache is empty there. SetUp also runs again in the child and clears the
        // log before the probe is made.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

// Exits 1 + first answer + 2 * second answer, so the parent can read both.
[[noreturn]] void answer_twice() {
    auto first = vorla::tts_available();
    auto second = vorla::tts_available();
    if (!first || !second || !first->is_boolean() || !second->is_boolean()) std::_Exit(100);
    // Two true answers give 1 + 1 + 2 = 4 and two false ones give 1. The result is never 0, so an
    // ordinary successful exit cannot pass for an answer, and 100 stands for a failed or
    // non-boolean one.
    std::_Exit(1 + (first->get<bool>() ? 1 : 0) + (second->get<bool>() ? 2 : 0));
}

TEST_F(SpeechAvailability, ProbesOnceAndAnswersTrue) {
    // _Exit ends the child without running TearDown, so the log it wrote is left for the parent to
    // check.
    EXPECT_EXIT(answer_twice(), ::testing::ExitedWithCode(4), "");
    EXPECT_CALLS(which_probe());
}

TEST_F(SpeechAvailability, KeepsTheFirstAnswerAfterTheClientAppears) {
    // The inner block ends before the second question, which restores PATH in time. Exit 7 means
    // the answer stayed false, 100 that the first was not false, and 101 that the second changed
    // or failed.
    EXPECT_EXIT(
        {
            {
                PathWithoutEngine path;
                auto first = vorla::tts_available();
                if (!first || *first != false) std::_Exit(100);
            }
            // Now spd-say is on PATH again, but the answer stays.
            auto second = vorla::tts_available();
            std::_Exit(second && *second == false ? 7 : 101);
        },
        ::testing::ExitedWithCode(7), "");
    // One probe for two questions: the second answer came from the cache, not from a new look that
    // happened to agree.
    EXPECT_CALLS(which_probe());
}

}  // namespace
