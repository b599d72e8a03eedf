// The window commands' own rules: operation names, the label rule, the size
// bounds, the default title, the further window's init script, and the
// address checks that refuse before any window or process is touched.
#include "bridge.h"
#include "build_settings.h"
#include "window_commands.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using vorla::WindowOp;

// The near misses each rule out one kind of leniency: "sizes" and "closed" a prefix match, "Size"
// and "FRONT" ignoring case, " size" and "fullscreen " trimming.
TEST(WindowOp, ExactNamesOnly) {
    const std::pair<const char*, std::optional<WindowOp>> cases[] = {
        {"size", WindowOp::Size},
        {"close", WindowOp::Close},
        {"front", WindowOp::Front},
        {"framed", WindowOp::Framed},
        {"frameless", WindowOp::Frameless},
        {"maximize", WindowOp::Maximize},
        {"fullscreen", WindowOp::Fullscreen},
        {"Size", std::nullopt},
        {"sizes", std::nullopt},
        {"minimize", std::nullopt},
        {"", std::nullopt},
        {"closed", std::nullopt},
        {"unframe", std::nullopt},  // seven characters
        {"hide", std::nullopt},
        {"fullscreen ", std::nullopt},
        {" size", std::nullopt},
        {"FRONT", std::nullopt},
    };
    for (const auto& [op, want] : cases) EXPECT_EQ(vorla::select_window_op(op), want) << "op [" << op << "]";
}

// Filtering comes before the cut to 48: two "!" followed by fifty "a" give 48 letters, where
// cutting first would leave 46. Bytes outside ASCII are dropped, so a label made up of Persian
// letters ends up empty and takes the same fallback as a missing one. "main" is not special here
// and passes unchanged.
TEST(WindowLabel, KeepsAsciiLettersDigitsUnderscoreAndDashUpTo48) {
    const std::string sixty(60, 'x');
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {"my game!", "mygame"},
        {sixty, std::string(48, 'x')},
        {"!!" + std::string(50, 'a'), std::string(48, 'a')},
        {std::string(48, 'b') + "c", std::string(48, 'b')},
        {"###", "vorla-game"},
        {"", "vorla-game"},
        {std::nullopt, "vorla-game"},
        {"\xD8\xA8\xD8\xA7\xD8\xB2\xDB\x8C", "vorla-game"},  // Persian letters only
        {"a\xDB\xB1" "b", "ab"},                           // a Persian digit is not an ASCII digit
        {"\xC3\x84" "BC", "BC"},
        {"vorla-battle-1_x", "vorla-battle-1_x"},
        {"private-Tab.2", "private-Tab2"},
        {"main", "main"},
    };
    for (const auto& [label, want] : cases) EXPECT_EQ(vorla::reduce_label(label), want) << "label [" << label.value_or("<none>") << "]";
}

struct SizeCase {
    // nullopt means the caller gave no value, which selects the default rather than the lower
    // bound.
    std::optional<double> width, height;
    double want_width, want_height;
};

// Width is held to 320..7680 and height to 240..4320, each on its own: a missing width with height
// 300 gives 1280 by 300. Fractions survive, as 640.5 shows, and negative values rise to the
// minimum.
TEST(WindowSize, SizeOpBounds) {
    const SizeCase cases[] = {
        {std::nullopt, std::nullopt, 1280, 800},
        {100, 100, 320, 240},
        {10000, 10000, 7680, 4320},
        {-5, 0, 320, 240},
        {640.5, 480.25, 640.5, 480.25},
        {std::nullopt, 300, 1280, 300},
        {900, std::nullopt, 900, 800},
    };
    for (const auto& c : cases) {
        const auto size = vorla::window_ctl_size(c.width, c.height);
        // Exact comparison of doubles is fine, since each expected value is an input, a bound or a
        // default and can be represented exactly.
        EXPECT_EQ(size.width, c.want_width);
        EXPECT_EQ(size.height, c.want_height);
    }
}

// The lower bound is higher for a new window: 320 by 240, which the size operation accepts,
// becomes 480 by 360. Defaults and upper bounds are the same.
TEST(WindowSize, NewWindowBounds) {
    const SizeCase cases[] = {
        {std::nullopt, std::nullopt, 1280, 800},
        {200, 200, 480, 360},
        {320, 240, 480, 360},
        {10000, 10000, 7680, 4320},
        {1024, 768, 1024, 768},
    };
    for (const auto& c : cases) {
        const auto size = vorla::new_window_size(c.width, c.height);
        EXPECT_EQ(size.width, c.want_width);
        EXPECT_EQ(size.height, c.want_height);
    }
}

TEST(WindowTitle, DefaultOnlyWhenNotGiven) {
    EXPECT_EQ(vorla::default_window_title(std::nullopt), "\xD9\x88\xD8\xB1\xD9\x84\xD8\xA7");
    // An empty title counts as given and is not replaced.
    EXPECT_EQ(vorla::default_window_title(""), "");
    EXPECT_EQ(vorla::default_window_title("Battle"), "Battle");
}

TEST(FurtherWindowScript, PanelAddressThenTheBridgeScript) {
    const std::string script = vorla::further_window_init_script("https://app.example/app/x?a=1&b=\"2\"");
    const std::string prefix = "window.__QV_PANEL_URL=\"https://app.example/app/x?a=1&b=\\\"2\\\"\";\n";
    // Has to stop the test when it fails, because substr with a start beyond the end throws.
    ASSERT_GE(script.size(), prefix.size());
    EXPECT_EQ(script.substr(0, prefix.size()), prefix);
    EXPECT_EQ(script.substr(prefix.size()), vorla::bridge_script());
    // Searches the bridge script as well as the prefix, so neither may mention the boot language.
    EXPECT_EQ(script.find("__QV_BOOT_LANG"), std::string::npos);
}

TEST(BridgeScript, CarriesThePlatformDomainAndBothGuards) {
    const std::string_view script = vorla::bridge_script();
    EXPECT_NE(script.find("\"" + std::string(test_settings::kPlatformDomain) + "\""), std::string_view::npos);
    // The placeholder must be gone entirely, not just accompanied by the real domain.
    EXPECT_EQ(script.find("@VORLA_PLATFORM_DOMAIN@"), std::string_view::npos);
    const auto bridge = script.find("__VORLA_DESKTOP_BRIDGE_INSTALLED__");
    const auto guard = script.find("__QV_SCOPE_GUARD__");
    // Both must be found before their order is compared: npos is the largest size_t, so a missing
    // guard would pass the EXPECT_LT below.
    ASSERT_NE(bridge, std::string_view::npos);
    ASSERT_NE(guard, std::string_view::npos);
    EXPECT_LT(bridge, guard);
}

// The suffix is glued straight onto the host, so ".evil.example" builds a foreign host that merely
// begins with the panel host.
std::string panel_with(std::string_view scheme, std::string_view host_suffix = "", std::string_view path = "/x") {
    return std::string(scheme) + "://" + std::string(test_settings::kPanelHost) + std::string(host_suffix) +
           std::string(path);
}

// A refusal must come before the application is touched: the handle here
// has no application behind it at all.
TEST(OpenWindow, RefusesBeforeAnyWindowOperation) {
    const shell::App no_app(nullptr);
    // Two refusals are told apart: text that is no absolute address is "bad address", while one
    // that parses but is not https on exactly the panel host is "foreign host refused". That is
    // why wss on the right host falls in the second group.
    const std::pair<std::string, std::string> cases[] = {
        {"not an address", "vorla_open_window: bad address"},
        {"/app/brimlet", "vorla_open_window: bad address"},
        {"", "vorla_open_window: bad address"},
        {panel_with("http"), "vorla_open_window: foreign host refused"},
        {panel_with("wss"), "vorla_open_window: foreign host refused"},
        {panel_with("https", ".evil.example"), "vorla_open_window: foreign host refused"},
        {"https://foreign.example/app/brimlet", "vorla_open_window: foreign host refused"},
        {"https://sub." + std::string(test_settings::kPanelHost) + "/", "vorla_open_window: foreign host refused"},
    };
    for (const auto& [address, want] : cases) {
        // Run with two labels to show that the refusal does not depend on which window is named.
        for (const char* label : {"main", "vorla-game"}) {
            auto result = vorla::vorla_open_window(no_app, {address, 200, 200, label, "t"});
            // Stops here on an unexpected success, since error() may only be read when there is no
            // value.
            ASSERT_FALSE(result.has_value()) << address;
            EXPECT_EQ(result.error(), want) << address;
        }
    }
}

// Follows the same two-way split as vorla_open_window, but the bare message is returned. A file:
// address does parse, so it is refused for its host and scheme, not as a bad address.
TEST(OpenAppWindow, RefusalsCarryNoPrefix) {
    const std::pair<std::string, std::string> cases[] = {
        {"word", "bad address"},
        {"", "bad address"},
        {panel_with("http"), "foreign host refused"},
        {panel_with("https", ".evil.example"), "foreign host refused"},
        {"https://foreign.example/", "foreign host refused"},
        {"file:///usr/bin/true", "foreign host refused"},
    };
    for (const auto& [address, want] : cases) {
        auto result = vorla::vorla_open_app_window(address);
        ASSERT_FALSE(result.has_value()) << address;
        EXPECT_EQ(result.error(), want) << address;
    }
}

}  // namespace
