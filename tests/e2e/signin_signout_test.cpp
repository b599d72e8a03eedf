// A sign-out end to end: reported as a failure when the other programs cannot
// be told, never followed by this shell's own watcher after forget_here,
// leaving nothing of the session to the reloaded page, and answering the page
// before its reload however loaded the machine is.
#include "signin_support.h"

#include "shared_signin/store.h"

#include <sys/mount.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace e2e {
namespace {

using harness::Reply;

const std::string kWatcherLine =
    "[vorla-signin] signed out elsewhere: clearing this app's cookies and showing the sign-in wall";
const std::string kNotToldLine = "shared sign-in: signed out here, but the other programs were not told (no-marker)\n";
const std::string kNoMarkerLog =
    "[vorla-signin] forget: no-marker (the record is gone, but the other programs were not told)";

// Busy threads beside the shell, one more than the machine has cores (at
// least two), for as long as the object lives.
class BusyThreads {
public:
    BusyThreads() {
        const unsigned n = std::max(2u, std::thread::hardware_concurrency() + 1);
        for (unsigned i = 0; i < n; ++i) {
            threads_.emplace_back([this] {
                volatile unsigned long spins = 0;
                while (!stop_.load(std::memory_order_relaxed)) spins = spins + 1;
            });
        }
    }
    ~BusyThreads() {
        stop_ = true;
        for (auto& t : threads_) t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

class SigninSignOut : public SigninTest {
protected:
    void SetUp() override {
        SigninTest::SetUp();
        serve_runner();
        server->route("POST", "/api/auth/logout", Reply{204, ""});
    }

    std::unique_ptr<ShellProcess> start(const std::string& who) {
        auto started = ShellProcess::start({"https://" + panel_host() + "/app/brimlet?who=" + who});
        EXPECT_TRUE(started);
        return started;
    }

    harness::ChildResult sign_out_from_the_command_line() {
        auto result = harness::run_child({VORLA_SHELL_BIN, "--vorla-signout"}, 20s);
        EXPECT_TRUE(result) << (result ? "" : result.error());
        return result ? *result : harness::ChildResult{};
    }

    std::size_t logouts() const {
        std::size_t n = 0;
        for (auto& r : server->requests()) n += r.method == "POST" && r.path == "/api/auth/logout";
        return n;
    }
};

// What stands in the marker's place so that it cannot be written, even by
// root (the tests run as root, so a read-only store folder would not stop the
// write): a folder, a symbolic link (the writer never follows one), or the
// marker bind-mounted read-only onto itself.
enum class Unwritable { read_only_mount, folder, link };

const char* name_of(Unwritable how) {
    switch (how) {
    case Unwritable::read_only_mount: return "read-only mount";
    case Unwritable::folder: return "folder";
    case Unwritable::link: return "link";
    }
    return "?";
}

void make_unwritable(const std::filesystem::path& marker, Unwritable how) {
    switch (how) {
    case Unwritable::read_only_mount: {
        const std::string m = "'" + marker.string() + "'";
        ASSERT_EQ(std::system(("mount --bind " + m + " " + m + " && mount -o remount,bind,ro " + m).c_str()), 0);
        break;
    }
    case Unwritable::folder: std::filesystem::create_directory(marker); break;
    case Unwritable::link: std::filesystem::create_symlink(marker.parent_path() / "elsewhere", marker); break;
    }
}

void make_writable(const std::filesystem::path& marker, Unwritable how) {
    if (how == Unwritable::read_only_mount) {
        ASSERT_EQ(::umount(marker.c_str()), 0);
    } else {
        std::filesystem::remove(marker);
    }
}

TEST_F(SigninSignOut, AMarkerThatCannotBeWrittenIsReportedAndNothingIsFollowed) {
    ASSERT_TRUE(shared_signin::write_signed_out_at(store(), 42));
    shell = start("a");
    auto other = start("b");
    ASSERT_TRUE(ready("a", 0)) << shell->stderr_text();
    ASSERT_TRUE(ready("b", 0)) << other->stderr_text();
    const auto marker = store() / "signed-out-at";

    int page_failures = 0;
    for (const auto how : {Unwritable::read_only_mount, Unwritable::folder, Unwritable::link}) {
        SCOPED_TRACE(name_of(how));
        if (how != Unwritable::read_only_mount) std::filesystem::remove(marker);
        make_unwritable(marker, how);

        // From the command line: its own status, its line, and the record gone.
        store_record("user-1", kStoredRefresh);
        const auto before = logouts();
        auto signout = sign_out_from_the_command_line();
        EXPECT_TRUE(signout.exited_with(3)) << signout.exit_code << " " << signout.err;
        EXPECT_EQ(signout.out, "");
        EXPECT_EQ(signout.err, kNotToldLine);
        EXPECT_FALSE(stored_secret().has_value());
        EXPECT_EQ(logouts(), before + 1);

        // From the page: both forgets reject with the code and log it; the
        // page that asked to be signed out here stays as it is.
        store_record("user-1", kStoredRefresh);
        EXPECT_EQ(run("a", "vorla_signin_forget"), err("no-marker"));
        EXPECT_FALSE(stored_secret().has_value());
        store_record("user-1", kStoredRefresh);
        EXPECT_EQ(run("a", "vorla_signin_forget_here"), err("no-marker"));
        EXPECT_FALSE(stored_secret().has_value());
        EXPECT_EQ(logouts(), before + 3);
        page_failures += 2;
        EXPECT_EQ(count_log(*shell, kNoMarkerLog), page_failures);

        // Longer than a watcher round: neither shell followed anything.
        std::this_thread::sleep_for(2500ms);
        EXPECT_EQ(count_log(*shell, kWatcherLine), 0);
        EXPECT_EQ(count_log(*other, kWatcherLine), 0);
        EXPECT_EQ(reports("ready-a").size(), 1u);
        EXPECT_EQ(reports("ready-b").size(), 1u);
        EXPECT_EQ(shared_signin::read_signed_out_at(store()), how == Unwritable::read_only_mount ? 42 : 0);
        make_writable(marker, how);
    }

    // Both watchers were awake all along: a marker that can be written is followed.
    auto signout = sign_out_from_the_command_line();
    EXPECT_TRUE(signout.exited_with(0)) << signout.err;
    ASSERT_TRUE(ready("b", 1, 10s)) << other->stderr_text();
    ASSERT_TRUE(ready("a", 1, 10s)) << shell->stderr_text();
    EXPECT_EQ(count_log(*other, kWatcherLine), 1);
    EXPECT_EQ(shell->stderr_text().find("forget: this app clears its cookies now"), std::string::npos);
    expect_no_secret(shell->stderr_text() + other->stderr_text(), "the shells' logs");
}

TEST_F(SigninSignOut, ForgetHereIsNeverFollowedByOurOwnWatcherWhileTheFocusFlickers) {
    shell = start("main");
    ASSERT_TRUE(ready("main", 0)) << shell->stderr_text();
    auto windows = wait_for_windows(shell->pid(), 1, 10s);
    ASSERT_EQ(windows.size(), 1u);

    constexpr std::size_t kRounds = 8;
    for (std::size_t i = 1; i <= kRounds; ++i) {
        SCOPED_TRACE(i);
        // Every focus gain runs a check on the GUI thread, beside the watcher's own.
        std::atomic<bool> stop{false};
        std::thread flicker([&] {
            while (!stop) {
                x_focus(windows[0].id);
                x_focus(0);
            }
        });
        const auto answer = run("main", "vorla_signin_forget_here");
        auto reloaded = ready("main", i, 10s);
        std::this_thread::sleep_for(300ms);
        stop = true;
        flicker.join();
        EXPECT_EQ(answer, ok(false));
        ASSERT_TRUE(reloaded) << shell->stderr_text();
    }
    std::this_thread::sleep_for(2000ms);
    EXPECT_EQ(count_log(*shell, kWatcherLine), 0) << shell->stderr_text();
    EXPECT_EQ(reports("ready-main").size(), kRounds + 1);  // one reload per call
    EXPECT_EQ(count_log(*shell, "[vorla-signin] forget: this app clears its cookies now"), static_cast<int>(kRounds));
}

TEST_F(SigninSignOut, TheReloadedPageFindsNoCookieAndNoLocalStorage) {
    const std::string address = "https://" + panel_host() + "/app/brimlet?who=main";
    shell = start("main");
    ASSERT_TRUE(ready("main", 0)) << shell->stderr_text();

    // The race it guards against shows on a busy machine, and not every time.
    BusyThreads busy;
    constexpr std::size_t kRounds = 12;
    std::size_t seen = 1;
    auto next_ready = [&]() -> std::optional<json> { return ready("main", seen++, 15s); };
    for (const bool from_the_watcher : {true, false}) {
        for (std::size_t i = 0; i < kRounds; ++i) {
            SCOPED_TRACE(std::string(from_the_watcher ? "watcher " : "forget_here ") + std::to_string(i));
            // A plain reload shows that the page's data was kept.
            go("main", address);
            auto kept = next_ready();
            ASSERT_TRUE(kept) << shell->stderr_text();
            EXPECT_EQ((*kept)["cookie"], "session=main");
            EXPECT_EQ((*kept)["stored"], "main");

            if (from_the_watcher) {
                EXPECT_TRUE(sign_out_from_the_command_line().exited_with(0));
            } else {
                EXPECT_EQ(run("main", "vorla_signin_forget_here"), ok(false));
            }
            auto signed_out = next_ready();
            ASSERT_TRUE(signed_out) << shell->stderr_text();
            EXPECT_EQ((*signed_out)["href"], from_the_watcher ? address : panel_address());
            EXPECT_EQ((*signed_out)["cookie"], "");
            EXPECT_EQ((*signed_out)["stored"], nullptr);
        }
    }
    EXPECT_EQ(count_log(*shell, kWatcherLine), static_cast<int>(kRounds));
    EXPECT_EQ(shell->stderr_text().find("clearing this app's data"), std::string::npos) << shell->stderr_text();
}

// Each load of the panel page keeps the shell busy with calls of its own,
// asks forget_here, and reports the answer it got; the reload that follows
// starts the next round.
std::string busy_forget_page() {
    return page_with(R"(
const invoke = window.__SHELL__.core.invoke;
const send = (tag, data) => fetch('https://)" + panel_host() + R"(/report', {method: 'POST', mode: 'no-cors',
  keepalive: true, body: JSON.stringify({tag: tag, data: data})});
(async () => {
  send('loaded', {});
  let flooding = true;
  const flood = async () => {
    while (flooding) {
      await Promise.all(Array.from({length: 32}, () => invoke('vorla_window_ctl', {op: 'nop'}).catch(() => null)));
    }
  };
  for (let i = 0; i < 4; i++) flood();
  let result;
  try {
    result = {ok: await invoke('vorla_signin_forget_here', {})};
  } catch (e) {
    result = {err: String(e)};
  }
  flooding = false;
  send('answer', result);
})();
)");
}

TEST_F(SigninSignOut, ForgetHereAnswersBeforeItsReloadOnABusyMachine) {
    serve_panel("/app/brimlet", busy_forget_page());
    BusyThreads busy;
    shell = ShellProcess::start({});
    ASSERT_TRUE(shell);
    // A reload that cut a call off leaves a load without its answer, or an
    // answer "call failed: ...".
    constexpr std::size_t kRounds = 12;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (reports("answer").size() < kRounds && reports("loaded").size() < kRounds + 3 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    const auto answers = reports("answer");
    const auto loads = reports("loaded");
    ASSERT_GE(answers.size(), kRounds) << loads.size() << " loads; shell stderr:\n" << shell->stderr_text();
    for (const auto& answer : answers) EXPECT_EQ(answer, ok(false));
    EXPECT_LE(loads.size(), answers.size() + 1);
}

}  // namespace
}  // namespace e2e
