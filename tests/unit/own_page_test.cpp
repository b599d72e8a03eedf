// The own-page test on a window label and the address it shows.
#include "build_settings.h"
#include "context/settings.h"
#include "own_page.h"

#include <gtest/gtest.h>

namespace {

// Runs pairs of window label and address through is_own_page_address and compares the answers. A
// yes takes the exact label "main" and an https address on the panel host itself; port, path, user
// part and the case of the scheme do not matter.
TEST(OwnPage, MainWindowOnAnHttpsPageOfThePanelHost) {
    // Addresses are built from the configured host, so the table follows the build settings.
    const std::string host(test_settings::kPanelHost);
    struct Case {
        const char* label;
        std::string shown;
        bool own;
    } cases[] = {
        {"main", vorla::panel_address(), true},
        {"main", "https://" + host + ":8443/other/path?q=1#f", true},
        {"main", "https://user:pw@" + host + "/", true},
        {"main", "HTTPS://" + std::string(host) + "/", true},
        {"main", "http://" + host + "/app/brimlet", false},
        {"main", "https://sub." + host + "/", false},
        {"main", "https://elsewhere.example/", false},
        {"main", "shell://localhost/index.html", false},
        {"main", "about:blank", false},
        {"main", "", false},
        {"private-x", vorla::panel_address(), false},
        {"Main", vorla::panel_address(), false},
        {"vorla-game", vorla::panel_address(), false},
    };
    for (const auto& c : cases) {
        // The pair is printed because the cases share this one check.
        EXPECT_EQ(vorla::is_own_page_address(c.label, c.shown), c.own) << c.label << " " << c.shown;
    }
}

}  // namespace
