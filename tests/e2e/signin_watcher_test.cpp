// The sign-out watcher: a sign-out made by another process, by the command
// line or by this shell's own forget, followed within a watcher round.
#include "signin_support.h"

#include "shared_signin/store.h"

#include <thread>

namespace e2e {
namespace {

using harness::Reply;

// Has to equal the shell's log line to the letter, since count_log compares whole lines. If the
// shell's wording changes, change it here too: the checks that expect a count of 0 would hold for
// any text that is absent from the log.
const std::string kWatcherLine =
    "[vorla-signin] signed out elsewhere: clearing this app's cookies and showing the sign-in wall";

// When the n-th watcher line appeared, polling the shell's log.
std::optional<std::chrono::steady_clock::time_point> wait_lines(const ShellProcess& shell, int n,
                                                                std::chrono::milliseconds timeout);

// Serves the runner page and canned answers for the sign-in and sign-out calls, so that a test can
// mint a session and end it again. The ticket and refresh token handed out are among the secrets
// expect_no_secret looks for, so a leak into the log is noticed.
class SigninWatcher : public SigninTest {
protected:
    void SetUp() override {
        SigninTest::SetUp();
        serve_runner();
        server->route("POST", "/api/sso/ticket", Reply{200, json{{"ticket", kTicket}}.dump()});
        server->route("POST", "/api/sso/client-session",
                      Reply{200, json{{"user", {{"id", "user-9"}}}, {"token", "t"}, {"refreshToken", kMintedRefresh}}.dump()});
        server->route("POST", "/api/auth/logout", Reply{204, ""});
    }

    std::unique_ptr<ShellProcess> start(const std::string& address) {
        auto started = ShellProcess::start({address});
        // EXPECT and not ASSERT, because gtest's ASSERT macros work only in functions that return
        // void.
        EXPECT_TRUE(started);
        return started;
    }

    // Runs a second process to its end, so the sign-out is complete on return and the caller can
    // time the watcher from there. Status 0 means the other programs were told; an unwritable
    // marker would give 3.
    void sign_out_from_the_command_line() {
        auto signout = harness::run_child({VORLA_SHELL_BIN, "--vorla-signout"}, 20s);
        ASSERT_TRUE(signout);
        EXPECT_TRUE(signout->exited_with(0)) << signout->err;
        expect_no_secret(signout->out + signout->err, "the sign-out mode's output");
    }

    // Differs from the built-in panel address in path and query, so a reported href shows which of
    // the two was reloaded. It keeps who=main, the page's default name, so loads of both addresses
    // are counted together under "ready-main".
    const std::string other = "https://" + panel_host() + "/app/brimlet/other?who=main&x=1";
};

TEST_F(SigninWatcher, ASignOutElsewhereClearsThePageAndReloadsTheStartAddressOnce) {
    shell = start(other);
    auto first = ready("main", 0);
    ASSERT_TRUE(first) << shell->stderr_text();
    EXPECT_EQ((*first)["cookie"], "");
    // The cookie the page set outlives a plain reload.
    go("main", other);
    auto reloaded = ready("main", 1);
    ASSERT_TRUE(reloaded);
    EXPECT_EQ((*reloaded)["cookie"], "session=main");

    sign_out_from_the_command_line();
    const auto signed_out = std::chrono::steady_clock::now();
    auto followed = ready("main", 2, 10s);
    ASSERT_TRUE(followed) << shell->stderr_text();
    // The watcher looks every 1.5 s, so 3 s leaves room for one full round and the reload. The
    // longer wait above lets a slow reload fail here, with its time, and not as a missing one.
    EXPECT_LT(std::chrono::steady_clock::now() - signed_out, 3s);
    EXPECT_EQ((*followed)["href"], other);  // the start address, not the built-in one
    EXPECT_EQ((*followed)["cookie"], "");
    EXPECT_EQ(count_log(*shell, kWatcherLine), 1);

    // Quiet afterwards, also for a marker that goes back or goes away.
    shared_signin::write_signed_out_at(store(), 5);
    // Slightly longer than a round, so the watcher meets the lowered marker, and after the next
    // pause the missing one. Only a marker that moves forward may be followed.
    std::this_thread::sleep_for(1600ms);
    std::filesystem::remove(store() / "signed-out-at");
    std::this_thread::sleep_for(1600ms);
    EXPECT_EQ(count_log(*shell, kWatcherLine), 1);
    // The start, the plain reload and the followed sign-out; a fourth report would mean a second
    // reload.
    EXPECT_EQ(reports("ready-main").size(), 3u);
}

TEST_F(SigninWatcher, OwnForgetIsFollowedButForgetHereIsNot) {
    shell = start(other);
    ASSERT_TRUE(ready("main", 0)) << shell->stderr_text();

    // The answer is false because no record was stored; after a mint, as in
    // TwoShellsShareOneSignIn, forget_here answers true.
    EXPECT_EQ(run("main", "vorla_signin_forget"), ok(false));
    auto followed = ready("main", 1, 10s);
    ASSERT_TRUE(followed) << shell->stderr_text();
    EXPECT_EQ((*followed)["href"], other);
    EXPECT_EQ(count_log(*shell, kWatcherLine), 1);

    // forget_here reloads the built-in panel address itself; the watcher stays out of it.
    EXPECT_EQ(run("main", "vorla_signin_forget_here"), ok(false));
    auto here = ready("main", 2, 10s);
    ASSERT_TRUE(here) << shell->stderr_text();
    EXPECT_EQ((*here)["href"], panel_address());
    EXPECT_EQ((*here)["cookie"], "");
    EXPECT_EQ(count_log(*shell, "[vorla-signin] forget: this app clears its cookies now"), 1);
    // Longer than one round, so a watcher that took forget_here's marker for someone else's would
    // have logged a second line and loaded the page a fourth time.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(count_log(*shell, kWatcherLine), 1);
    EXPECT_EQ(reports("ready-main").size(), 3u);
}

// `n` counts from the shell's start, not from this call, so a test asks for 1, then 2. The time
// returned is when the line was seen, which can trail its writing by about one 10 ms poll.
std::optional<std::chrono::steady_clock::time_point> wait_lines(const ShellProcess& shell, int n,
                                                                std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (count_log(shell, kWatcherLine) < n) {
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
    return std::chrono::steady_clock::now();
}

TEST_F(SigninWatcher, GainingTheFocusChecksAtOnceLosingItDoesNot) {
    shell = start(other);
    ASSERT_TRUE(ready("main", 0)) << shell->stderr_text();
    auto windows = wait_for_windows(shell->pid(), 1, 10s);
    ASSERT_EQ(windows.size(), 1u);
    // Takes the focus away first, so that the later x_focus on the window is a real gain.
    x_focus(0);

    // The first round tells when the thread checks: every 1.5 s from then on.
    shared_signin::write_signed_out_at(store(), shared_signin::now_ms());
    auto round = wait_lines(*shell, 1, 5s);
    ASSERT_TRUE(round) << shell->stderr_text();

    // Places the second change early in the thread's pause. With the first line seen at 0 ms, the
    // change comes at about 300 ms and the thread's next look at about 1500 ms, so a second line
    // before 1200 ms can only come from the focus check.
    std::this_thread::sleep_for(300ms);
    shared_signin::write_signed_out_at(store(), shared_signin::now_ms());
    x_focus(windows[0].id);
    x_focus(0);  // losing it again does nothing more
    auto focused = wait_lines(*shell, 2, 5s);
    ASSERT_TRUE(focused);
    EXPECT_LT(*focused - *round, 1200ms) << "the change waited for the thread's round";
    // Lets the thread's own round pass as well: it must not follow again a change that the focus
    // check has already handled.
    std::this_thread::sleep_for(1600ms);
    EXPECT_EQ(count_log(*shell, kWatcherLine), 2);
}

TEST_F(SigninWatcher, TheThreadEndsOnceTheMainWindowIsGone) {
    shell = start(other);
    ASSERT_TRUE(ready("main", 0)) << shell->stderr_text();
    // The second window keeps the shell running after the main one closes, so the test can tell an
    // ended thread from an ended process.
    EXPECT_EQ(run("main", "vorla_open_window",
                  {{"url", "https://" + panel_host() + "/app/brimlet?who=x"}, {"label", "private-x"}}),
              ok(nullptr));
    ASSERT_TRUE(ready("x", 0));
    auto windows = wait_for_windows(shell->pid(), 2, 10s);
    ASSERT_EQ(windows.size(), 2u);
    for (const auto& w : windows) {
        if (w.title == "Brimlet") x_request_close(w.id);
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Closing is only a request to the window, so the test waits until a single window is left
    // before it relies on the main one being gone.
    while (x_windows_of(shell->pid()).size() > 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(x_windows_of(shell->pid()).size(), 1u);
    std::this_thread::sleep_for(1600ms);  // the thread's next round finds no web view

    // A thread still running would log its line on the next advance.
    sign_out_from_the_command_line();
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(count_log(*shell, kWatcherLine), 0);
    EXPECT_TRUE(shell->running());
    // The remaining window was not reloaded by the sign-out either.
    EXPECT_EQ(reports("ready-x").size(), 1u);
}

TEST_F(SigninWatcher, TwoShellsShareOneSignIn) {
    const std::string a_address = "https://" + panel_host() + "/app/brimlet?who=a";
    const std::string b_address = "https://" + panel_host() + "/app/brimlet?who=b";
    // Both shells are locals and the fixture's `shell` stays empty. The different "who" names keep
    // their commands and reports apart on the one server.
    auto a = start(a_address);
    auto b = start(b_address);
    ASSERT_TRUE(ready("a", 0)) << a->stderr_text();
    ASSERT_TRUE(ready("b", 0)) << b->stderr_text();

    EXPECT_EQ(run("b", "vorla_signin_state"), ok({{"signed_in", false}}));
    EXPECT_EQ(run("a", "vorla_signin_mint", {{"access", kAccessToken}}), ok(true));
    // Shell b has not reloaded since it answered false, so it must have looked up the shared
    // record anew to see a's sign-in.
    EXPECT_EQ(run("b", "vorla_signin_state"), ok({{"signed_in", true}}));

    // a signs out here; b follows through its watcher, a's own watcher stays quiet.
    EXPECT_EQ(run("a", "vorla_signin_forget_here"), ok(true));
    EXPECT_FALSE(stored_secret().has_value());
    // Index 0, because a's earlier load was counted under "ready-a" and this is the first one to
    // report as "main".
    auto a_here = ready("main", 0, 10s);  // the built-in address carries no "who"
    ASSERT_TRUE(a_here) << a->stderr_text();
    EXPECT_EQ((*a_here)["href"], panel_address());
    auto b_followed = ready("b", 1, 10s);
    ASSERT_TRUE(b_followed) << b->stderr_text();
    EXPECT_EQ((*b_followed)["href"], b_address);
    EXPECT_EQ(count_log(*b, kWatcherLine), 1);
    EXPECT_EQ(run("b", "vorla_signin_state"), ok({{"signed_in", false}}));
    // Gives a's watcher a full round to see the marker that a itself wrote before its silence is
    // checked.
    std::this_thread::sleep_for(1600ms);
    EXPECT_EQ(count_log(*a, kWatcherLine), 0);
    expect_no_secret(a->stderr_text() + b->stderr_text(), "the shells' logs");
}

}  // namespace
}  // namespace e2e
