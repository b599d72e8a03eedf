// The framework's event loop and set-up hook, each case in a child process of
// its own (one GTK application per process).
#include "framework/app.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace {

// Judges a GTK application from outside, by the exit status and the stderr text that a forked
// child leaves behind. in_child forks, redirects and waits, while run_app, called in the child,
// builds the application around the test's setup hook and enters its loop. The hook opens windows,
// arms timers or asks for an exit, and what the loop returns becomes the child's exit status.
// Expectations stand in the parent, since gtest results recorded in the child would be lost at
// _exit.
struct Outcome {
    int status = 0;  // exit status, or -signal
    std::string stderr_text;
};

// Runs body in a forked child whose exit is the outcome.
Outcome in_child(const std::function<int()>& body) {
    char path[] = "/tmp/framework-loop-XXXXXX";
    int fd = mkstemp(path);
    pid_t pid = fork();
    if (pid == 0) {
        // A file takes any amount of text, whereas a full pipe would stall the child while the
        // parent sits in waitpid.
        dup2(fd, STDERR_FILENO);
        // _exit skips the exit handlers and static destructors inherited from the test runner.
        // Only the low eight bits of the result reach the parent.
        _exit(body());
    }
    close(fd);
    int st = 0;
    // The text is read only after the child has ended, so it is complete.
    waitpid(pid, &st, 0);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    unlink(path);
    // A signal is negated to keep it apart from exit statuses, which run from 0 to 255.
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st), text.str()};
}

shell::AppConfig minimal_config() {
    shell::AppConfig config;
    config.identifier = "test.framework.loop";
    return config;
}

int run_app(shell::SetupHook setup) {
    auto app = shell::Builder().setup(std::move(setup)).build(minimal_config());
    // 90 differs from the statuses the tests expect (0, 7, 3), so a failed build cannot pass for
    // one of them.
    if (!app) return 90;
    return shell::run(*app);
}

TEST(EventLoop, EndsWithZeroWhenTheLastWindowCloses) {
    auto outcome = in_child([] {
        return run_app([](shell::App& app) -> std::expected<void, std::string> {
            for (const char* label : {"one", "two"}) {
                auto w = shell::WindowBuilder(label, shell::WebviewUrl::external("about:blank")).build(app);
                if (!w) return std::unexpected(w.error());
                // "one" starts with 'o' and closes after 200 ms, "two" after 400 ms.
                g_timeout_add(label[0] == 'o' ? 200 : 400, [](gpointer data) -> gboolean {
                    auto* window = static_cast<shell::Window*>(data);
                    std::fprintf(stderr, "closing %s\n", window->label().c_str());
                    (void)window->close();
                    // The timer owns this heap copy. G_SOURCE_REMOVE then keeps the callback from
                    // running again on the deleted pointer.
                    delete static_cast<shell::Window*>(data);
                    return G_SOURCE_REMOVE;
                }, new shell::Window(*w));
            }
            return {};
        });
    });
    EXPECT_EQ(outcome.status, 0) << outcome.stderr_text;
    // The loop outlived the first window.
    EXPECT_NE(outcome.stderr_text.find("closing two"), std::string::npos) << outcome.stderr_text;
}

TEST(EventLoop, AnExitRequestCarriesItsCode) {
    auto outcome = in_child([] {
        return run_app([](shell::App& app) -> std::expected<void, std::string> {
            // This window stays open, so the loop ends through the exit request and not through a
            // last close, which would give 0.
            auto w = shell::WindowBuilder("main", shell::WebviewUrl::external("about:blank")).build(app);
            if (!w) return std::unexpected(w.error());
            // From another thread, as an update install asks for it.
            std::thread([app] { app.exit(7); }).detach();
            return {};
        });
    });
    EXPECT_EQ(outcome.status, 7) << outcome.stderr_text;
}

TEST(EventLoop, AFailingSetupHookAbortsWithItsText) {
    auto outcome = in_child([] {
        return run_app([](shell::App&) -> std::expected<void, std::string> { return std::unexpected("no luck"); });
    });
    EXPECT_EQ(outcome.status, -SIGABRT);
    EXPECT_NE(outcome.stderr_text.find("Failed to setup app: no luck"), std::string::npos) << outcome.stderr_text;
}

TEST(EventLoop, ASecondWindowWithATakenLabelIsRefused) {
    auto outcome = in_child([] {
        return run_app([](shell::App& app) -> std::expected<void, std::string> {
            auto first = shell::WindowBuilder("main", shell::WebviewUrl::external("about:blank")).build(app);
            auto second = shell::WindowBuilder("main", shell::WebviewUrl::external("about:blank")).build(app);
            // Status 3 is reached only if the first build succeeded and the second did not;
            // otherwise the hook fails and the child aborts.
            if (!first || second) return std::unexpected("a label named two windows");
            app.exit(3);
            return {};
        });
    });
    EXPECT_EQ(outcome.status, 3) << outcome.stderr_text;
}

}  // namespace
