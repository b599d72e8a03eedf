// Page calls that wait for a long time, on a device lock another program
// holds and on a package tool waiting for its password, must not keep the
// page's other calls from the shell: window control and the program list
// answer while the waiting ones are still pending.
#include "signin_support.h"

#include <algorithm>
#include <set>

namespace e2e {
namespace {

using namespace std::chrono_literals;

// More than the async runtime's workers (at most 8) of each kind, and more
// than 16 of them together.
constexpr int kWaiting = 9;

// Installs kWaiting packages one after the other, each waiting for the
// package tool, then (past the gate) starts as many sign-outs, a window
// command and the program list, and reports in which order they all settled.
std::string waiting_page() {
    return page_script("downloads.js") + R"(
const waiting = )" + std::to_string(kWaiting) + R"(;
const order = [];
const results = {};
const track = (name, promise) => promise.then(
  (value) => { order.push(name); results[name] = {ok: value}; },
  (e) => { order.push(name); results[name] = {err: String(e)}; });
(async () => {
  const bytes = await fetchBytes('/file.bin');
  const pending = [];
  const taken = [];
  for (let i = 0; i < waiting; i++) {
    await download('kerrin', 'pkg' + i + '.deb', bytes, 4096, bytes.length);
    pending.push(track('install-' + i, invoke('vorla_kerrin_install', {})));
    // The install must have taken its download before the next begin
    // replaces it; an empty chunk tells.
    let took = false;
    for (let t = 0; t < 100 && !took; t++) {
      took = 'err' in await outcome(invoke('vorla_kerrin_chunk', {data: ''}));
      if (!took) await sleep(50);
    }
    taken.push(took);
  }
  await report('installs-waiting', taken);
  await gate('locked');
  for (let i = 0; i < waiting; i++) pending.push(track('signout-' + i, invoke('vorla_signin_forget', {})));
  pending.push(track('window', invoke('vorla_window_ctl', {op: 'front'})));
  pending.push(track('installed', invoke('vorla_kerrin_installed', {})));
  await Promise.all(pending);
  report('settled', {order: order, results: results, taken: taken});
})().catch((e) => report('page-error', String(e && e.stack || e)));
)";
}

class Workers : public SigninTest {
protected:
    void TearDown() override {
        harness::clear_standin_script("pkexec");
        SigninTest::TearDown();
    }
};

TEST_F(Workers, WindowControlAndTheProgramListAnswerWhileSignOutsAndInstallsWait) {
    harness::clear_standin_log();
    // Long enough to outlast the sign-outs' wait for the lock.
    harness::script_standin_sleep("pkexec", 8s);
    server->route("GET", "/file.bin", harness::Reply{200, std::string(1000, 'p'), "application/octet-stream"});
    serve_panel("/app/brimlet", page_with(waiting_page()));
    shell = ShellProcess::start({}, {});
    ASSERT_TRUE(shell);

    auto taken = wait_report("installs-waiting", 60s);
    ASSERT_TRUE(taken) << "page errors: " << json(reports("page-error")).dump() << "\n" << shell->stderr_text();
    auto holder = LockHolder::take();
    ASSERT_TRUE(holder);
    server->route("GET", "/go-locked", harness::Reply{200, "{}"});
    auto settled = wait_report("settled", 90s);
    holder.reset();
    ASSERT_TRUE(settled) << "page errors: " << json(reports("page-error")).dump() << "\n" << shell->stderr_text();

    EXPECT_EQ(settled->at("taken"), json(std::vector<bool>(kWaiting, true)));
    const json& results = settled->at("results");
    for (int i = 0; i < kWaiting; ++i) {
        EXPECT_EQ(results.value("signout-" + std::to_string(i), json()), err("busy")) << i;
        EXPECT_EQ(results.value("install-" + std::to_string(i), json()), ok(json{{"exit", 0}})) << i;
    }
    EXPECT_EQ(results.value("window", json()), ok(nullptr));
    EXPECT_EQ(results.value("installed", json()), ok(json::array()));

    // Both answered before any of the waiting calls did.
    const auto order = settled->at("order").get<std::vector<std::string>>();
    ASSERT_EQ(order.size(), 2u * kWaiting + 2);
    EXPECT_EQ((std::set<std::string>(order.begin(), order.begin() + 2)), (std::set<std::string>{"window", "installed"}))
        << "settled in this order: " << settled->at("order").dump();

    auto pkexec = harness::standin_calls("pkexec");
    ASSERT_TRUE(pkexec) << pkexec.error();
    std::set<std::string> packages;
    for (const auto& call : *pkexec) {
        if (!call.argv.empty()) packages.insert(std::filesystem::path(call.argv.back()).filename().string());
    }
    std::set<std::string> expected;
    for (int i = 0; i < kWaiting; ++i) expected.insert("pkg" + std::to_string(i) + ".deb");
    EXPECT_EQ(packages, expected);
}

}  // namespace
}  // namespace e2e
