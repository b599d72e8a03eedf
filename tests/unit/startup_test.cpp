// Start-up decisions: the start address, the title and the Persian test,
// the boot language and the quoting of the init script.
#include "build_settings.h"
#include "context/settings.h"
#include "setup.h"
#include "startup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>

namespace {

using vorla::panel_address;

// Sets exactly the given locale variables for one case and restores the rest.
class LocaleEnv {
public:
    // Saves and unsets all four variables before setting the case's own, so a LANG from the
    // developer's shell or the build machine cannot reach the code under test. A variable that a
    // case does not name is therefore truly absent, not empty.
    explicit LocaleEnv(const std::map<std::string, std::string>& vars) {
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"}) {
            // The value is copied into a std::string before unsetenv, because the pointer from
            // getenv need not stay valid once the variable changes.
            if (const char* v = std::getenv(name)) saved_[name] = v;
            unsetenv(name);
        }
        for (const auto& [name, value] : vars) setenv(name.c_str(), value.c_str(), 1);
    }
    ~LocaleEnv() {
        // All four are cleared first, so a variable that the case set but that was absent
        // beforehand goes away; restoring saved_ alone would leave it behind.
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"}) unsetenv(name);
        for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    }

private:
    // Holds only the variables that existed, so an empty value is restored as empty and a missing
    // one stays missing.
    std::map<std::string, std::string> saved_;
};

TEST(StartAddress, TakesOnlyAnHttpsFirstArgumentOnThePanelHost) {
    const std::string panel_host(test_settings::kPanelHost);
    const std::string upper_host = [&] {
        std::string h = panel_host;
        // The cast to unsigned char is needed because toupper is undefined for negative values
        // other than EOF.
        for (auto& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return h;
    }();
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> expected;  // nullopt: the panel address
    } cases[] = {
        {{"shell"}, std::nullopt},
        {{"shell", "https://" + panel_host + "/app/brimlet?x=1"}, "https://" + panel_host + "/app/brimlet?x=1"},
        {{"shell", "https://" + panel_host + ":8443/other"}, "https://" + panel_host + ":8443/other"},
        {{"shell", "HTTPS://" + upper_host + "/App"}, "HTTPS://" + upper_host + "/App"},
        {{"shell", "http://" + panel_host + "/app/brimlet"}, std::nullopt},
        {{"shell", "https://elsewhere.example/app/brimlet"}, std::nullopt},
        {{"shell", "https://sub." + panel_host + "/"}, std::nullopt},
        {{"shell", "/app/brimlet"}, std::nullopt},
        {{"shell", "https:"}, std::nullopt},
        {{"shell", "not a url"}, std::nullopt},
        {{"shell", "--vorla-signout=1"}, std::nullopt},
        {{"shell", "junk", "https://" + panel_host + "/"}, std::nullopt},
        {{"shell", "https://user:pw@" + panel_host + "/#frag"}, "https://user:pw@" + panel_host + "/#frag"},
        {{"shell", std::string("https://") + panel_host + "/\xff"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(vorla::choose_start_address(c.args), c.expected.value_or(panel_address()));
    }
}

// LANGUAGE outranks the locale variables, but only when one of them names a real locale: with
// LC_ALL=C, or with LANGUAGE alone, it is ignored. Blank entries in its colon-separated list are
// skipped, so ": :fa" reads as fa. A blank or invalid UTF-8 LC_ALL falls through to LANG.
TEST(WindowTitle, FollowsTheLocaleVariables) {
    const std::string persian = "\u0628\u0631\u06cc\u0645\u0644\u062a";
    struct Case {
        std::map<std::string, std::string> env;
        bool persian;
    } cases[] = {
        {{}, false},
        {{{"LANG", "fa_IR.UTF-8"}}, true},
        {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "fa:en"}}, true},
        {{{"LANG", "fa_IR.UTF-8"}, {"LANGUAGE", "en"}}, false},
        {{{"LC_ALL", "C"}, {"LANGUAGE", "fa"}, {"LANG", "fa_IR"}}, false},
        {{{"LC_ALL", "C.UTF-8"}, {"LANGUAGE", "fa"}, {"LANG", "fa_IR"}}, false},
        {{{"LC_ALL", "POSIX"}, {"LANG", "fa_IR"}}, false},
        {{{"LC_ALL", "   "}, {"LANG", "fa_IR"}}, true},
        {{{"LANGUAGE", ": :fa"}, {"LANG", "de_DE"}}, true},
        {{{"LANGUAGE", ":"}, {"LANG", "fa"}}, true},
        {{{"LANGUAGE", "fa"}}, false},
        {{{"LC_MESSAGES", "prs_AF"}, {"LANG", "en_US"}}, true},
        {{{"LC_ALL", "\xff"}, {"LANG", "fa_IR"}}, true},
    };
    for (const auto& c : cases) {
        std::string described;
        for (const auto& [k, v] : c.env) described += k + "=" + v + " ";
        SCOPED_TRACE(described);
        // Must stay alive across the call below; it is destroyed at the end of each pass, so no
        // case sees the variables of the one before.
        LocaleEnv env(c.env);
        EXPECT_EQ(vorla::window_title_for_locale(), c.persian ? persian : "Brimlet");
    }
}

TEST(PersianLocale, MatchesTheFiveCodesBeforeAnySeparator) {
    // The code ends at "-", "_", "@" or "."; letter case and surrounding spaces do not matter.
    for (const char* yes : {"fa", "FA", "fa-IR", "fa@latin", "Pes_IR", "prs", "per", "fas.UTF-8", "  fa_IR  "}) {
        EXPECT_TRUE(vorla::is_persian_locale(yes)) << yes;
    }
    // The whole code has to match, so "far" and "persian" fail despite their beginnings, and "_fa"
    // has nothing before its separator.
    for (const char* no : {"far", "f", "persian", "_fa", "", "   ", "en_US", "fa\u0130"}) {
        EXPECT_FALSE(vorla::is_persian_locale(no)) << no;
    }
}

// Stricter than the Persian test: "fas_IR" gives nothing, since its language part has three bytes.
// A value that does not fit is passed over for the next variable, so LC_ALL=C.UTF-8 with
// LANG=en_US.UTF-8 gives "en". LANGUAGE is not consulted.
TEST(BootLanguage, TakesTheFirstTwoByteLanguage) {
    struct Case {
        std::map<std::string, std::string> env;
        std::string expected;
    } cases[] = {
        {{{"LANG", "fa_IR.UTF-8"}}, "fa"},
        {{{"LC_ALL", "C.UTF-8"}, {"LANG", "en_US.UTF-8"}}, "en"},
        {{{"LANG", "FA"}}, "fa"},
        {{{"LANG", "fas_IR"}}, ""},
        {{{"LC_ALL", ""}, {"LANG", "de_DE"}}, "de"},
        {{}, ""},
        {{{"LC_MESSAGES", "pt-BR"}, {"LANG", "fa"}}, "pt"},
        {{{"LANGUAGE", "fa"}}, ""},
        {{{"LANG", " fa"}}, ""},  // no trimming
    };
    for (const auto& c : cases) {
        std::string described;
        for (const auto& [k, v] : c.env) described += k + "=" + v + " ";
        SCOPED_TRACE(described);
        LocaleEnv env(c.env);
        EXPECT_EQ(vorla::boot_language(), c.expected);
    }
}

TEST(InitScriptQuoting, EscapesWhatAJavaScriptLiteralCannotHoldAsIs) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"https://app.example.org/app/brimlet?standalone=1&sv=1.0.0.12",
         "\"https://app.example.org/app/brimlet?standalone=1&sv=1.0.0.12\""},
        {"a\"b", "\"a\\\"b\""},
        {"a\\b", "\"a\\\\b\""},
        {"tab\there\r\n", "\"tab\\there\\r\\n\""},
        {"esc\x1b", "\"esc\\u{1b}\""},
        {"\x01\x7f", "\"\\u{1}\\u{7f}\""},
        {"e\u0301", "\"e\\u{301}\""},            // combining mark
        {"it's", "\"it's\""},
        {"\u0641\u0627", "\"\u0641\u0627\""},      // letters stay
        {"a\u00a0b", "\"a\\u{a0}b\""},            // space other than U+0020
        {"a\u2028b", "\"a\\u{2028}b\""},          // line separator
        {"\u200d", "\"\\u{200d}\""},              // format (and Grapheme_Extend)
        {"\ue000", "\"\\u{e000}\""},              // private use
        {"", "\"\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vorla::quote_init_value(c.in), c.out) << c.in;
    }
}

TEST(InitScriptQuoting, ThePrefixAssignsBothGlobals) {
    // Both values pass through the quoting: the quote that ends the address arrives as \" and
    // cannot close the literal early.
    EXPECT_EQ(vorla::main_init_prefix("https://x/\"", "fa"),
              "window.__QV_PANEL_URL=\"https://x/\\\"\";\nwindow.__QV_BOOT_LANG=\"fa\";\n");
}

TEST(WebviewEnvironment, DefaultsOnlyWhereAbsent) {
    // Set but empty counts as present, so the default must not replace it.
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "", 1);
    unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
    vorla::apply_webview_env_defaults();
    EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
    // EXPECT_STREQ tells an empty string from a null pointer, so this also fails if the variable
    // was removed.
    EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), "");
    // A second call must leave an explicit "0" alone too.
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "0", 1);
    vorla::apply_webview_env_defaults();
    EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), "0");
}

}  // namespace
