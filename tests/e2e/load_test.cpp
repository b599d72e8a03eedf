// The shell under a steady load of page calls: ten thousand commands, GUI and
// task ones mixed, at most 64 in flight, while a second window opens and
// closes again and again.
#include "shell_fixture.h"

#include <fstream>
#include <sstream>
#include <thread>

namespace e2e {
namespace {

// The page warms up (some calls, one second window), waits for /go, then runs
// the load and reports how every call settled.
const char* kLoadPage = R"(
const invoke = window.__SHELL__.core.invoke;
const total = 10000, limit = 64;
const gui = () => invoke('shell:app|name', {});
const task = () => invoke('vorla_window_ctl', {op: 'nop'});
const second = 'https://' + location.host + '/app/brimlet/second';
const sleep = ms => new Promise(r => setTimeout(r, ms));
async function cycleSecondWindow() {
  await invoke('vorla_open_window', {url: second, label: 'vorla-battle-load', width: 480, height: 360});
}
(async () => {
  for (let i = 0; i < 200; i++) await (i % 2 ? gui() : task().catch(() => null));
  await cycleSecondWindow();
  report('warm', {});
  while ((await fetch('/go', {cache: 'no-store'})).status !== 200) await sleep(50);

  const counts = new Uint16Array(total);
  const wrong = [];
  let next = 0, settled = 0, inFlight = 0, maxInFlight = 0, windows = 0;
  let done;
  const finished = new Promise(r => (done = r));
  const settle = (i, how, value) => {
    counts[i]++;
    const want = i % 2 ? 'ok' : 'err';
    if (how !== want && wrong.length < 10) wrong.push({i, how, value: String(value)});
    inFlight--;
    if (++settled === total) done();
    else pump();
  };
  function pump() {
    while (inFlight < limit && next < total) {
      const i = next++;
      inFlight++;
      maxInFlight = Math.max(maxInFlight, inFlight);
      (i % 2 ? gui() : task()).then(v => settle(i, 'ok', v), e => settle(i, 'err', e));
    }
  }
  pump();
  // The second window comes and goes for as long as the load runs.
  let running = true;
  finished.then(() => { running = false; });
  (async () => {
    while (running) {
      await cycleSecondWindow().catch(() => null);
      windows++;
      await sleep(150);
    }
  })();
  await finished;
  await sleep(300);  // a late second settlement would show here
  let never = 0, twice = 0;
  for (const c of counts) { if (c === 0) never++; if (c > 1) twice++; }
  report('done', {settled, never, twice, maxInFlight, windows, wrong});
})();
)";

// The second window closes itself once it is up.
const char* kSecondPage = R"(
window.__SHELL__.core.invoke('vorla_window_ctl', {op: 'close'});
)";

// Resident memory of one process, in kB. Not PSS: the other tests of a
// parallel run share the same libraries and would move it.
long rss_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Rss:", 0) == 0) return std::stol(line.substr(4));
    }
    return -1;
}

// The shell's one start line with shared sign-in off, and what the
// accessibility bridge (in the engine's web processes and in GTK) may say when
// the test world's accessibility bus is slow or absent.
bool expected_line(const std::string& line) {
    return line.empty() || line == "[vorla-signin] start: off" ||
           line.find("Can't connect to a11y bus") != std::string::npos || line.find("AT-SPI: ") != std::string::npos ||
           line.find("atk-bridge: ") != std::string::npos;
}

// Waits until the process shows exactly one mapped window.
bool back_to_one_window(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::size_t mapped = 0;
        for (const auto& w : x_windows_of(pid)) mapped += w.mapped;
        if (mapped == 1) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

class LoadTest : public ShellTest {};

TEST_F(LoadTest, TenThousandMixedCallsWhileASecondWindowComesAndGoes) {
    serve_panel("/app/brimlet", page_with(kLoadPage));
    serve_panel("/app/brimlet/second", page_with(kSecondPage));
    auto shell = ShellProcess::start({}, {{"VORLA_SHARED_SIGNIN", "0"}});
    ASSERT_TRUE(shell);

    ASSERT_TRUE(wait_report("warm", 30s)) << shell->stderr_text();
    ASSERT_TRUE(back_to_one_window(shell->pid()));
    std::this_thread::sleep_for(500ms);
    const long before = rss_kb(shell->pid());
    ASSERT_GT(before, 0);
    server->route("GET", "/go", harness::Reply{200, "go"});

    // Seconds in a plain build; far longer under the sanitizers.
    auto done = wait_report("done", 180s);
    ASSERT_TRUE(done) << "the load never finished; shell stderr:\n" << shell->stderr_text();
    EXPECT_EQ((*done)["settled"], 10000);
    EXPECT_EQ((*done)["never"], 0);
    EXPECT_EQ((*done)["twice"], 0);
    EXPECT_LE((*done)["maxInFlight"].get<int>(), 64);
    EXPECT_EQ((*done)["maxInFlight"], 64);
    EXPECT_GE((*done)["windows"].get<int>(), 2);
    EXPECT_EQ((*done)["wrong"], json::array());

    // Back to one window, and the memory back near where it started. Not
    // under AddressSanitizer: it keeps freed memory in quarantine and every
    // allocation's stack, so its figure only grows; its leak check stands in.
    ASSERT_TRUE(back_to_one_window(shell->pid()));
    long after = 0;
#if !defined(__SANITIZE_ADDRESS__)
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    do {
        std::this_thread::sleep_for(250ms);
        after = rss_kb(shell->pid());
    } while (after > before * 11 / 10 && std::chrono::steady_clock::now() < deadline);
    EXPECT_LE(after, before * 11 / 10) << "RSS " << before << " kB before the load, " << after << " kB after";
#endif

    // Nothing logged but what the engine says anyway: a refused or failing
    // call would show up here.
    std::istringstream lines(shell->stderr_text());
    std::string line;
    std::vector<std::string> unexpected;
    while (std::getline(lines, line)) {
        if (!expected_line(line)) unexpected.push_back(line);
    }
    EXPECT_TRUE(unexpected.empty()) << "logged:\n" << shell->stderr_text();

    // Closed as a user would, the shell ends by itself (and, sanitized, checks for leaks).
    for (const auto& w : x_windows_of(shell->pid())) {
        if (w.mapped) x_request_close(w.id);
    }
    EXPECT_EQ(shell->wait(60s), 0);
    std::printf("load: RSS %ld kB before, %ld kB after; %d second windows\n", before, after,
                (*done)["windows"].get<int>());
}

}  // namespace
}  // namespace e2e
