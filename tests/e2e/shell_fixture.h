// Runs the real shell binary inside the test world and watches it: the test
// server serves its pages and collects what they report, and the X server
// tells what its windows look like.
#pragma once

#include "test_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace e2e {

using json = nlohmann::json;
using namespace std::chrono_literals;

std::string env_or(const char* name, const char* fallback);
std::string panel_host();     // VORLA_TEST_PANEL_HOST
std::string data_host();      // VORLA_TEST_DATA_HOST
std::string deep_host();      // VORLA_TEST_DEEP_HOST
std::string platform_domain();
std::string foreign_host();
std::string panel_address();  // the build's built-in start address

// A script for test pages: report(tag, data) posts {tag, data} to the panel
// host's /report, from any origin.
std::string report_script();
// A script for test pages: raw_call(name, body, path) posts straight to the
// call transport, bypassing the page API. The name is hex-encoded as the page
// API sends it; a given `path` is sent as it is instead.
std::string raw_call_script();
// A whole page: the report script, then `body_script` inside <script>.
std::string page_with(const std::string& body_script);
// A test page's script from tests/e2e/pages, "@FOREIGN_HOST@" filled in.
std::string page_script(const std::string& name);
// What a command-running test page reports for a settled call.
json ok(json value);
json err(const std::string& text);
// Waits for a page's report(tag, data) to reach the server; its data.
std::optional<json> wait_report(harness::TestServer& server, const std::string& tag,
                                std::chrono::milliseconds timeout);

class ShellProcess {
public:
    // Unset an inherited variable by mapping it to nullopt.
    using Env = std::map<std::string, std::optional<std::string>>;
    static std::unique_ptr<ShellProcess> start(const std::vector<std::string>& args, const Env& env = {});
    ~ShellProcess();  // kills a shell still running

    pid_t pid() const { return pid_; }
    // Exit status, or -signal when it died by a signal; nullopt on time-out.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    bool running();
    std::string stderr_text() const;

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string stderr_path_;
};

// What the X server knows of one top-level window.
struct XWindowInfo {
    unsigned long id = 0;
    std::string title;
    int x = 0, y = 0, width = 0, height = 0;
    bool mapped = false;
    std::vector<std::string> net_wm_state;
    std::vector<unsigned long> icon;  // _NET_WM_ICON: width, height, ARGB pixels...
    std::pair<std::string, std::string> wm_class;  // WM_CLASS: instance name, class name
};

// Top-level windows of a process (by _NET_WM_PID), after `settle`.
std::vector<XWindowInfo> x_windows_of(pid_t pid);
// Waits until the process shows `count` mapped windows.
std::vector<XWindowInfo> wait_for_windows(pid_t pid, std::size_t count, std::chrono::milliseconds timeout);
// Asks a window to close as a window manager would (WM_DELETE_WINDOW).
void x_request_close(unsigned long window);

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Serves `html` at `path` on the panel host.
    void serve_panel(const std::string& path, const std::string& html);
    // Waits for the page's report with this tag and returns its data.
    std::optional<json> wait_report(const std::string& tag, std::chrono::milliseconds timeout = 20s);
    std::vector<json> reports(const std::string& tag) const;

    std::unique_ptr<harness::TestServer> server;
};

}  // namespace e2e
