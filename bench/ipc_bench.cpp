// Round trips of page calls, measured from inside a page: a no-op GUI command
// and a task command through the shell's transport, beside a bare WebKit
// script-message round trip in the same build.
//
// Needs the test world for its page host:
//   tests/harness/world -- build/bench/ipc_bench [--rounds=N] [--load=THREADS]
// --load spins that many busy threads beside the page for a loaded figure.
// Targets: the GUI command within 1.5x of the bare message; the task command
// within 50 us of the GUI command.
#include "load_average.h"
#include "in_process.h"
#include "shell_fixture.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

namespace {

using e2e::json;

// Replies to each message with a JavaScript null, which resolves the promise the page awaits on
// its postMessage. The page's next call waits for that reply, so a sample covers the whole way
// there and back and next to nothing else.
void on_bare_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    JSCValue* answer = jsc_value_new_null(jsc_value_get_context(value));
    webkit_script_message_reply_return_value(reply, answer);
    // The new value is owned here and the reply does not take that reference over, so without this
    // release every measured call would leak one.
    g_object_unref(answer);
}

// The page clock is coarse (and jittered), so every sample is a batch long
// enough that the clock's step is under 1% of it, and the three kinds take
// turns batch by batch so that any load falls on all of them alike.
std::string bench_page(int rounds) {
    // The script sizes batches from the clock: a step of 1 ms gives a batch of at least 100 ms,
    // and a call costing 0.04 ms then gets ceil(100 * 1.5 / 0.04) = 3750 calls. With a step of
    // 0.02 ms the 20 ms minimum applies. Index (r + k) % 3 rotates the order, so round 0 starts
    // with bare and round 1 with gui. Samples are microseconds per call.
    return e2e::page_with(R"(
const rounds = )" + std::to_string(rounds) + R"(;
function clockStep() {
  let step = 0;
  for (let i = 0; i < 20; i++) {
    const a = performance.now();
    let b;
    do { b = performance.now(); } while (b === a);
    step = Math.max(step, b - a);
  }
  return step;
}
async function batch(call, n) {
  const s = performance.now();
  for (let j = 0; j < n; j++) await call();
  return performance.now() - s;
}
(async () => {
  const invoke = window.__SHELL__.core.invoke;
  const kinds = {
    bare: () => window.webkit.messageHandlers.bench.postMessage(null),
    gui: () => invoke('shell:app|name', {}),
    // An unknown op is refused by the task itself, after a hop to a worker.
    task: () => invoke('vorla_window_ctl', {op: 'nop'}).catch(() => null),
  };
  const names = Object.keys(kinds);
  for (const name of names) await batch(kinds[name], 200);  // warm up
  const step = clockStep();
  const batchMs = Math.max(100 * step, 20);
  // Calls per batch for each kind, with a margin, so that every batch is long enough.
  const calls = {};
  for (const name of names) {
    const perCall = (await batch(kinds[name], 500)) / 500;
    calls[name] = Math.ceil(batchMs * 1.5 / Math.max(perCall, 0.001));
  }
  const samples = {bare: [], gui: [], task: []};
  for (let r = 0; r < rounds; r++) {
    for (let k = 0; k < names.length; k++) {
      const name = names[(r + k) % names.length];
      let ms;
      // A batch that came out too short is run again, longer.
      while ((ms = await batch(kinds[name], calls[name])) < batchMs) calls[name] *= 2;
      samples[name].push(ms * 1000 / calls[name]);
    }
  }
  const out = {clock_step_ms: step};
  for (const name of names) {
    const t = samples[name].sort((a, b) => a - b);
    out[name] = {median: t[Math.floor(t.length / 2)], min: t[0], max: t[t.length - 1], calls: calls[name],
                 batch_ms: t[0] * calls[name] / 1000};
  }
  report('bench', out);
})();
)");
}

}  // namespace

// Exit codes: 0 when both targets are met, 1 when one is missed or no figures arrive, 2 for a
// wrong argument or a failed set-up.
int main(int argc, char** argv) {
    int rounds = 15, load_threads = 0;
    for (int i = 1; i < argc; ++i) {
        // The 9 and 7 are the prefix lengths, equals sign included, so "--rounds=30" leaves "30"
        // for atoi. They must change together with the option names.
        if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::atoi(argv[i] + 9);
        else if (std::strncmp(argv[i], "--load=", 7) == 0) load_threads = std::atoi(argv[i] + 7);
        else {
            std::fprintf(stderr, "usage: ipc_bench [--rounds=N] [--load=THREADS]\n");
            return 2;
        }
    }
    auto server = harness::TestServer::start();
    if (!server) {
        std::fprintf(stderr, "ipc_bench: %s (run it inside tests/harness/world)\n", server.error().c_str());
        return 2;
    }

    // The threads hold this flag by reference, so it has to outlive them. Relaxed loads are enough
    // because it guards no other data.
    std::atomic<bool> stop{false};
    std::vector<std::thread> spinners;
    for (int i = 0; i < load_threads; ++i) {
        spinners.emplace_back([&stop] {
            // Volatile makes each increment a real memory access, so the loop stays busy work.
            volatile unsigned long n = 0;
            while (!stop.load(std::memory_order_relaxed)) n = n + 1;
        });
    }
    // Read right after the spinners start, so they hardly show in it yet; the averages follow load
    // with a delay.
    const std::string load_before = bench::load_average();

    (*server)->page(e2e::panel_host(), "/bench", bench_page(rounds));
    shell::App& app = e2e::in_process_app();
    auto window = shell::WindowBuilder("main", shell::WebviewUrl::local("index.html")).build(app);
    if (!window) return 2;
    (void)window->with_webview([](WebKitWebView* view) {
        // The handler has to be in place before the navigation below, because the page calls
        // messageHandlers.bench in its warm-up. The signal detail after "::" must match the
        // registered name.
        WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
        webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "bench", nullptr);
        g_signal_connect(ucm, "script-message-with-reply-received::bench", G_CALLBACK(on_bare_message), nullptr);
    });
    // The condition never holds, so this pumps for the full 300 ms.
    e2e::pump_until([] { return false; }, std::chrono::milliseconds(300));
    (void)window->navigate("https://" + e2e::panel_host() + "/bench");

    std::optional<json> figures;
    // The script-message signal is delivered on this thread's main loop, so the page only gets its
    // bare replies while this pumps.
    e2e::pump_until(
        [&] {
            for (const auto& r : (*server)->requests()) {
                if (r.path != "/report") continue;
                // Parsing without exceptions turns a malformed body into a discarded value, which
                // is_object() then rejects.
                json body = json::parse(r.body, nullptr, false);
                if (body.is_object() && body.value("tag", "") == "bench") figures = body["data"];
            }
            return figures.has_value();
        },
        std::chrono::minutes(10));
    // The spinners run until the figures are in or the ten minutes are up, and are joined before
    // either return below, since destroying a joinable std::thread ends the program.
    stop = true;
    for (auto& t : spinners) t.join();
    if (!figures) {
        std::fprintf(stderr, "ipc_bench: the page never reported\n");
        return 1;
    }

    const json& f = *figures;
    std::printf("machine: %u cores, load average %s at start, %s at end; %d busy threads beside the bench\n",
                std::thread::hardware_concurrency(), load_before.c_str(), bench::load_average().c_str(), load_threads);
    // The last figure checks the batch sizing: a shortest batch of 24 ms over a step of 0.2 ms
    // prints 120x, and 100x or more keeps the step within 1% of a batch.
    std::printf("page clock step %.3f ms; %d batches of each kind, taking turns; the shortest batch is %.0fx the step\n",
                f["clock_step_ms"].get<double>(), rounds,
                std::min({f["bare"]["batch_ms"].get<double>(), f["gui"]["batch_ms"].get<double>(),
                          f["task"]["batch_ms"].get<double>()}) / f["clock_step_ms"].get<double>());
    // Medians, so that a few disturbed batches do not move the verdict.
    const double bare = f["bare"]["median"], gui = f["gui"]["median"], task = f["task"]["median"];
    std::printf("%-10s %10s %10s %10s %10s %8s\n", "per call", "median us", "min us", "max us", "calls", "x bare");
    for (const char* kind : {"bare", "gui", "task"}) {
        const json& k = f[kind];
        std::printf("%-10s %10.1f %10.1f %10.1f %10.0f %8.2f\n", kind, k["median"].get<double>(),
                    k["min"].get<double>(), k["max"].get<double>(), static_cast<double>(k["calls"].get<int>()),
                    k["median"].get<double>() / bare);
    }
    // With bare 40, gui 58 and task 100 us, both are met: 58 <= 60 and 100 - 58 = 42 <= 50. A task
    // call faster than the GUI one gives a negative difference and passes.
    const bool gui_met = gui <= 1.5 * bare, task_met = task - gui <= 50.0;
    std::printf("target GUI command within 1.5x of the bare message: %.2fx, %s\n", gui / bare,
                gui_met ? "met" : "NOT met");
    std::printf("target task command within 50 us of a GUI command: %+.1f us, %s\n", task - gui,
                task_met ? "met" : "NOT met");
    return gui_met && task_met ? 0 : 1;
}
