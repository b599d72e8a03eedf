// The command-line sign-in modes: run without a display, their one line, its
// stream and the exit status.
#include "signin_support.h"

#include "shared_signin/store.h"
#include "shared_signin/vault.h"

#include <signal.h>

namespace e2e {
namespace {

using harness::Reply;

// Runs the shell as a child process to its end and checks exit status, stdout and stderr, each
// compared on its own. Each call is a new process, so what carries over between calls is the
// keyring, the store folder and the server's log. Logout is the one route set, the request a
// sign-out makes.
class SigninModes : public SigninTest {
protected:
    void SetUp() override {
        SigninTest::SetUp();
        server->route("POST", "/api/auth/logout", Reply{204, ""});
    }

    // The shell with these arguments and no display at all.
    harness::ChildResult mode(const std::vector<std::string>& args,
                              std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
        std::vector<std::string> argv = {VORLA_SHELL_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        // An empty optional takes the variable out of the child's environment, so a mode that
        // tried to open a window would fail.
        env.emplace_back("DISPLAY", std::nullopt);
        env.emplace_back("WAYLAND_DISPLAY", std::nullopt);
        auto result = harness::run_child(argv, 30s, harness::ChildOptions{env});
        EXPECT_TRUE(result) << (result ? "" : result.error());
        // The function returns a value, so ASSERT cannot be used here. EXPECT has already recorded
        // the failure, and the default result just lets the test run on.
        if (!result) return {};
        expect_no_secret(result->out + result->err, "the mode's output");
        return *result;
    }

    // A running total for the whole test, as the log is not cleared between calls.
    std::size_t logouts() const {
        std::size_t n = 0;
        for (auto& r : server->requests()) n += r.method == "POST" && r.path == "/api/auth/logout";
        return n;
    }
};

// The steps follow one record from absent to stored to removed, so their order matters.
TEST_F(SigninModes, StateAndSignOut) {
    auto state = mode({"--vorla-signin-state"});
    EXPECT_TRUE(state.exited_with(0));
    EXPECT_EQ(state.out, "shared sign-in: signed out\n");
    EXPECT_EQ(state.err, "");

    store_record("user-1", kStoredRefresh);
    state = mode({"--vorla-signin-state"});
    EXPECT_TRUE(state.exited_with(0));
    EXPECT_EQ(state.out, "shared sign-in: signed in\n");
    EXPECT_EQ(logouts(), 0u);

    // Both flags: only the state is told and nothing is signed out.
    state = mode({"--vorla-signout", "--vorla-signin-state"});
    EXPECT_TRUE(state.exited_with(0));
    EXPECT_EQ(state.out, "shared sign-in: signed in\n");
    EXPECT_TRUE(stored_record());
    // This has to stand before the first real sign-out, which creates the folder when it writes
    // its marker.
    EXPECT_FALSE(std::filesystem::exists(store()));  // no lock, no marker

    // A flag after an address still counts; the switch does not matter.
    const auto before = shared_signin::now_ms();
    auto signout = mode({"https://" + panel_host() + "/app/brimlet", "--vorla-signout"}, {{"VORLA_SHARED_SIGNIN", "0"}});
    EXPECT_TRUE(signout.exited_with(0)) << signout.err;
    EXPECT_EQ(signout.out, "shared sign-in: signed out (record removed)\n");
    EXPECT_EQ(signout.err, "");
    EXPECT_FALSE(stored_secret().has_value());
    EXPECT_EQ(logouts(), 1u);
    EXPECT_GE(shared_signin::read_signed_out_at(store()), before);

    // A sign-out without a record still succeeds with status 0, but with other words and without a
    // request, so the logout count stays at 1.
    signout = mode({"--vorla-signout"});
    EXPECT_TRUE(signout.exited_with(0));
    EXPECT_EQ(signout.out, "shared sign-in: signed out (no record)\n");
    EXPECT_EQ(logouts(), 1u);

    state = mode({"--vorla-signin-state"}, {{"VORLA_SHARED_SIGNIN", "0"}});
    EXPECT_EQ(state.out, "shared sign-in: signed out\n");
}

TEST_F(SigninModes, LookalikeFlagsAreNoFlags) {
    store_record("user-1", kStoredRefresh);
    // A value after the flag, capital letters and a leading space: the flags match as exact text.
    for (const std::string flag : {"--vorla-signout=1", "--VORLA-SIGNOUT", "--vorla-signin-state=1", " --vorla-signout"}) {
        SCOPED_TRACE(flag);
        // No mode: the GUI start-up runs and, without a display, ends with status 1.
        auto result = mode({flag});
        EXPECT_TRUE(result.exited_with(1));
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("cannot open display"), std::string::npos) << result.err;
        EXPECT_TRUE(stored_record());
    }
    EXPECT_EQ(logouts(), 0u);
}

TEST_F(SigninModes, SignOutFailures) {
    store_record("user-1", kStoredRefresh);
    // A known value to look for at the end. If a failed sign-out wrote the marker, it would no
    // longer be 42.
    shared_signin::write_signed_out_at(store(), 42);
    {
        // The inner block releases the lock at its end; otherwise the next sign-out would fail as
        // busy before it got to the keyring.
        auto holder = LockHolder::take();
        ASSERT_TRUE(holder);
        auto busy = mode({"--vorla-signout"});
        EXPECT_TRUE(busy.exited_with(2));
        EXPECT_EQ(busy.out, "");
        EXPECT_EQ(busy.err, "shared sign-in: sign-out failed (busy)\n");
    }
    const std::vector<std::pair<std::string, std::optional<std::string>>> no_bus = {
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}};
    // The lock is free now, so the failure comes from the keyring. It has the same status 2, and
    // the code in the text tells the two apart.
    auto no_vault = mode({"--vorla-signout"}, no_bus);
    EXPECT_TRUE(no_vault.exited_with(2));
    EXPECT_EQ(no_vault.out, "");
    EXPECT_EQ(no_vault.err, "shared sign-in: sign-out failed (no-vault)\n");
    auto state = mode({"--vorla-signin-state"}, no_bus);
    // Asking for the state succeeds even without a keyring and reports signed out, although the
    // record is still there.
    EXPECT_TRUE(state.exited_with(0));
    EXPECT_EQ(state.out, "shared sign-in: signed out\n");

    EXPECT_TRUE(stored_record());
    EXPECT_EQ(shared_signin::read_signed_out_at(store()), 42);
    // Neither failure told the platform, so a sign-out that fails on this device does not end the
    // session elsewhere.
    EXPECT_EQ(logouts(), 0u);
}

}  // namespace
}  // namespace e2e
