// The shell as a user starts it: its main window, the globals its pages see,
// the permission policy, the icon, and how it ends.
#include "shell_fixture.h"

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace e2e {
namespace {

// Runs the shell as a separate process and judges it from outside. A case puts its pages on the
// test server, starts the shell with chosen arguments and environment, and waits for the page to
// report what it saw. What a page cannot tell is read from the X server, the file system, the exit
// status or the standard error text. Pages must be served before the shell starts, because it
// loads its start page on its own.
const char* kGlobalsPage = R"(
report('globals', {
  url: window.__QV_PANEL_URL,
  lang: window.__QV_BOOT_LANG,
  href: location.href,
  api: typeof (window.__SHELL__ && window.__SHELL__.core.invoke),
  prototypeWritable: (() => { Object.prototype.__probe = 1; const ok = ({}).__probe === 1; delete Object.prototype.__probe; return ok; })(),
});
)";

// Reads the raw pixel file, four bytes to a pixel. A file that cannot be opened gives an empty
// vector, which the size check in the test then catches.
std::vector<unsigned char> embedded_icon() {
    std::ifstream in(VORLA_SOURCE_DIR "/context/resources/window-icon-32.rgba", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool has_state(const XWindowInfo& w, const std::string& state) {
    return std::find(w.net_wm_state.begin(), w.net_wm_state.end(), state) != w.net_wm_state.end();
}

class StartupTest : public ShellTest {};

TEST_F(StartupTest, OpensOneMaximizedWindowOnThePanelPageAndExitsZeroWhenItCloses) {
    // The page has to be in place first: with no arguments the shell goes straight to this
    // address.
    serve_panel("/app/brimlet", page_with(kGlobalsPage));
    auto shell = ShellProcess::start({}, {{"LANG", "fa_IR.UTF-8"}});
    ASSERT_TRUE(shell);

    auto globals = wait_report("globals");
    ASSERT_TRUE(globals) << "the panel page never reported; shell stderr:\n" << shell->stderr_text();
    EXPECT_EQ((*globals)["url"], panel_address());
    EXPECT_EQ((*globals)["lang"], "fa");
    EXPECT_EQ((*globals)["href"], panel_address());
    // typeof gives "undefined" when __SHELL__ is absent, so "function" proves both that the object
    // is there and that invoke can be called.
    EXPECT_EQ((*globals)["api"], "function");
    // The page sets a property on Object.prototype, looks for it on a new object and removes it
    // again. True means that the shell's own scripts left the prototype unfrozen.
    EXPECT_EQ((*globals)["prototypeWritable"], true);

    auto windows = wait_for_windows(shell->pid(), 1, 10s);
    ASSERT_EQ(windows.size(), 1u);
    const auto& main = windows[0];
    EXPECT_EQ(main.title, "\u0628\u0631\u06cc\u0645\u0644\u062a");
    EXPECT_TRUE(has_state(main, "_NET_WM_STATE_MAXIMIZED_VERT"));
    EXPECT_TRUE(has_state(main, "_NET_WM_STATE_MAXIMIZED_HORZ"));

    // The icon as the X server holds it: width, height, then ARGB pixels.
    const auto icon = embedded_icon();
    // 32 x 32 pixels of 4 bytes make 4096. The loop below reads up to icon[4095], so this must
    // stop the test, not just record a failure.
    ASSERT_EQ(icon.size(), 4096u);
    // Two words of size and 1024 pixels. More is accepted, since this window property may hold
    // further icons after the first.
    ASSERT_GE(main.icon.size(), 2u + 1024u);
    EXPECT_EQ(main.icon[0], 32u);
    EXPECT_EQ(main.icon[1], 32u);
    // Mismatches are counted, so a wrong icon gives one failure with a number instead of up to
    // 1024 messages.
    std::size_t differing = 0;
    for (std::size_t i = 0; i < 1024; ++i) {
        // The file holds R, G, B, A and X wants A, R, G, B from the top byte down: bytes 10 20 30
        // ff (hex) become ff102030. The casts come before the shifts because a byte would
        // otherwise be promoted to int, where ff shifted by 24 does not fit.
        const unsigned long argb = (static_cast<unsigned long>(icon[i * 4 + 3]) << 24) |
                                   (static_cast<unsigned long>(icon[i * 4]) << 16) |
                                   (static_cast<unsigned long>(icon[i * 4 + 1]) << 8) | icon[i * 4 + 2];
        // A pixel arrives in an unsigned long, which has 64 bits on 64-bit Linux. The mask keeps
        // its upper half out of the comparison.
        if ((main.icon[2 + i] & 0xffffffffUL) != argb) ++differing;
    }
    EXPECT_EQ(differing, 0u);

    x_request_close(main.id);
    auto status = shell->wait(10s);
    ASSERT_TRUE(status) << "the shell did not exit after its last window closed";
    EXPECT_EQ(*status, 0);
}

TEST_F(StartupTest, BootLanguageFollowsTheLocale) {
    serve_panel("/app/brimlet", page_with(kGlobalsPage));
    // With neither variable set the language is empty. "C.UTF-8" in LC_ALL names no language, so
    // LANG decides and gives "en". A bare "FA" without a region still counts and comes out in
    // lower case.
    struct Case {
        ShellProcess::Env env;
        std::string lang;
    } cases[] = {
        {{{"LANG", std::nullopt}, {"LC_ALL", std::nullopt}}, ""},
        {{{"LC_ALL", "C.UTF-8"}, {"LANG", "en_US.UTF-8"}}, "en"},
        {{{"LANG", "FA"}}, "fa"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        // Emptied before each start, so that nothing logged for the previous case is left when
        // this one waits for its report.
        server->clear_log();
        auto shell = ShellProcess::start({}, c.env);
        auto globals = wait_report("globals");
        ASSERT_TRUE(globals) << shell->stderr_text();
        EXPECT_EQ((*globals)["lang"], c.lang);
    }
}

TEST_F(StartupTest, AnAcceptedStartAddressIsKeptAsTyped) {
    serve_panel("/app/other", page_with(kGlobalsPage));
    // The quotes are percent-encoded on purpose: decoding the address and writing it out again
    // could turn %22 into a bare quote, and the comparison with the typed text would fail.
    const std::string typed = "https://" + panel_host() + "/app/other?x=%22y%22";
    auto shell = ShellProcess::start({typed});
    auto globals = wait_report("globals");
    ASSERT_TRUE(globals) << shell->stderr_text();
    EXPECT_EQ((*globals)["url"], typed);
    EXPECT_EQ((*globals)["lang"], "");  // the world runs with LANG=C.UTF-8
}

TEST_F(StartupTest, AStartAddressInCapitalsShowsTheLocalStubPage) {
    serve_panel("/app/brimlet", page_with(kGlobalsPage));
    std::string host = panel_host();
    // toupper is undefined for negative values, which a plain char can hold, hence the cast to
    // unsigned char.
    for (auto& c : host) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto shell = ShellProcess::start({"HTTPS://" + host + "/app/brimlet"});
    auto windows = wait_for_windows(shell->pid(), 1, 10s);
    ASSERT_EQ(windows.size(), 1u) << shell->stderr_text();
    // This title differs from the one the main window has on the panel page in the first test, so
    // it tells the two pages apart.
    EXPECT_EQ(windows[0].title, "Brimlet");
    // The window shows the embedded page, so the server never hears from it.
    EXPECT_FALSE(server->wait_for([](const harness::Request& r) { return r.method == "GET"; }, 3s));
    EXPECT_TRUE(shell->running());
}

TEST_F(StartupTest, PermissionsAreDecidedByTheStartHost) {
    // Only PERMISSION_DENIED counts as a refusal. A timeout or a missing position source also ends
    // in the error callback, but after permission was given, so it is reported as "allowed". The
    // test therefore needs no working location service.
    const std::string geo = R"(
function geo(tag) {
  navigator.geolocation.getCurrentPosition(
    () => report(tag, 'position'),
    (e) => report(tag, e.code === e.PERMISSION_DENIED ? 'denied' : 'allowed'),
    {timeout: 5000});
}
)";
    // The page leaves for the foreign host only after the notification answer is in, and 300 ms
    // later, so that the report can get out before the page is gone.
    serve_panel("/app/brimlet", page_with(geo + R"(
geo('geo-start');
Notification.requestPermission().then((p) => {
  report('notify', p);
  setTimeout(() => { location.href = 'https://)" + foreign_host() + R"(/elsewhere'; }, 300);
});
)"));
    server->page(foreign_host(), "/elsewhere", page_with(geo + "geo('geo-foreign');"));
    auto shell = ShellProcess::start({});

    auto start_geo = wait_report("geo-start");
    ASSERT_TRUE(start_geo) << shell->stderr_text();
    // Both "position" and "allowed" pass here; which one comes depends on the machine.
    EXPECT_NE(*start_geo, "denied");
    auto notify = wait_report("notify");
    ASSERT_TRUE(notify);
    // Notifications are refused even on the start host, unlike the position.
    EXPECT_EQ(*notify, "denied");
    auto foreign_geo = wait_report("geo-foreign");
    ASSERT_TRUE(foreign_geo);
    EXPECT_EQ(*foreign_geo, "denied");
}

TEST_F(StartupTest, WebViewDataLivesInTheIdentifiersFolderUnderTheDataHome) {
    serve_panel("/app/brimlet", page_with("localStorage.setItem('k', 'v'); document.cookie = 'c=1; max-age=999';"
                                          "setTimeout(() => report('stored', null), 200);"));
    // A fresh home per case, so no WebKit process of an earlier shell can
    // still be writing where this one is looked for.
    const std::string tmp = env_or("TMPDIR", "/tmp");
    // Only an absolute XDG_DATA_HOME is used. Unset, relative and empty values all fall back to
    // .local/share under HOME.
    struct Case {
        std::optional<std::string> xdg_data_home;
        bool absolute;
    } cases[] = {{std::nullopt, false}, {"relative/data", false}, {"", false}, {tmp + "/data-home", true}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xdg_data_home.value_or("(unset)"));
        const std::string home = tmp + "/home-" + std::to_string(n++);
        std::filesystem::create_directories(home);
        // With TMPDIR unset, the first case expects
        // /tmp/home-0/.local/share/io.vorla.desktop.brimlet and the last one
        // /tmp/data-home/io.vorla.desktop.brimlet.
        const std::string expected_folder =
            (c.absolute ? *c.xdg_data_home : home + "/.local/share") + "/io.vorla.desktop.brimlet";
        server->clear_log();
        auto shell = ShellProcess::start({}, {{"HOME", home}, {"XDG_DATA_HOME", c.xdg_data_home}});
        ASSERT_TRUE(wait_report("stored")) << shell->stderr_text();
        EXPECT_TRUE(std::filesystem::is_directory(expected_folder));
        // A relative value taken literally would leave a folder under the working directory.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "relative"));
    }
}

// A dock matches a window to its launcher by the window's class (and, under
// Wayland, its app id, the same program name): both halves of WM_CLASS are the
// desktop entry's id, which StartupWMClass names too.
TEST_F(StartupTest, TheWindowsClassIsTheOneItsDesktopEntryNames) {
    std::ifstream entry_file(VORLA_DESKTOP_ENTRY);
    ASSERT_TRUE(entry_file) << VORLA_DESKTOP_ENTRY;
    std::string line, startup_wm_class;
    while (std::getline(entry_file, line)) {
        // If the key is missing the string stays empty and the comparison with the entry's id
        // fails. If it occurs twice, the last one counts.
        if (line.starts_with("StartupWMClass=")) startup_wm_class = line.substr(line.find('=') + 1);
    }
    // stem() drops only the last extension, so dots inside the id survive: "a.b.desktop" gives
    // "a.b".
    const std::string entry_id = std::filesystem::path(VORLA_DESKTOP_ENTRY).stem();
    EXPECT_EQ(startup_wm_class, entry_id);

    serve_panel("/app/brimlet", page_with("report('loaded', null);"));
    auto shell = ShellProcess::start({});
    ASSERT_TRUE(shell);
    ASSERT_TRUE(wait_report("loaded")) << shell->stderr_text();
    auto windows = wait_for_windows(shell->pid(), 1, 10s);
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].wm_class.first, startup_wm_class);
    EXPECT_EQ(windows[0].wm_class.second, startup_wm_class);
}

// No display is a plain user error: one line that says so, status 1, no abort.
TEST(StartupWithoutDisplay, SaysSoInOneLineAndExitsOne) {
    // An empty DISPLAY is treated like an unset one, while a display that is named but cannot be
    // reached is repeated in the message.
    struct Case {
        ShellProcess::Env env;
        std::string line;
    } cases[] = {
        {{{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}},
         "Failed to initialize gtk backend!: cannot open display: neither DISPLAY nor WAYLAND_DISPLAY is set\n"},
        {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", std::nullopt}},
         "Failed to initialize gtk backend!: cannot open display: neither DISPLAY nor WAYLAND_DISPLAY is set\n"},
        {{{"DISPLAY", ":9999"}, {"WAYLAND_DISPLAY", std::nullopt}}, "Failed to initialize gtk backend!: cannot open display: DISPLAY=:9999\n"},
        {{{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", "wayland-none"}},
         "Failed to initialize gtk backend!: cannot open display: WAYLAND_DISPLAY=wayland-none\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto shell = ShellProcess::start({}, c.env);
        ASSERT_TRUE(shell);
        auto status = shell->wait(20s);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 1);
        // The whole error output is compared, so one extra warning from the toolkit would fail the
        // case too.
        EXPECT_EQ(shell->stderr_text(), c.line);
    }
}

}  // namespace
}  // namespace e2e
