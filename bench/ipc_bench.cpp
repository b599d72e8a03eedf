// Round trips of page calls, measured from inside a page: a no-op GUI
// command and a task command through the shell's transport, beside a bare
// WebKit script-message round trip in the same build.
//
// Needs the test world for its page host:
//   tests/harness/world -- build/bench/ipc_bench [rounds]
// Target: the shell's round trip within 1.5x of the bare one.
#include "in_process.h"
#include "shell_fixture.h"

#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

using e2e::json;

void on_bare_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    JSCValue* answer = jsc_value_new_null(jsc_value_get_context(value));
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
}

std::string bench_page(int rounds) {
    return e2e::page_with(R"(
const rounds = )" + std::to_string(rounds) + R"(;
async function measure(call) {
  for (let i = 0; i < 50; i++) await call();  // warm up
  // The page clock is coarse, so each sample is the mean of a batch.
  const t = [], batch = 20;
  for (let i = 0; i < rounds / batch; i++) {
    const s = performance.now();
    for (let j = 0; j < batch; j++) await call();
    t.push((performance.now() - s) * 1000 / batch);
  }
  t.sort((a, b) => a - b);
  return {median: t[Math.floor(t.length / 2)], p99: t[Math.floor(t.length * 0.99)]};
}
(async () => {
  const invoke = window.__SHELL__.core.invoke;
  const out = {};
  out.bare = await measure(() => window.webkit.messageHandlers.bench.postMessage(null));
  out.gui = await measure(() => invoke('shell:app|name', {}));
  // An unknown op is refused by the task itself, after a hop to a worker.
  out.task = await measure(() => invoke('vorla_window_ctl', {op: 'nop'}).catch(() => null));
  report('bench', out);
})();
)");
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
    auto server = harness::TestServer::start();
    if (!server) {
        std::fprintf(stderr, "ipc_bench: %s (run it inside tests/harness/world)\n", server.error().c_str());
        return 2;
    }
    (*server)->page(e2e::panel_host(), "/bench", bench_page(rounds));
    shell::App& app = e2e::in_process_app();
    auto window = shell::WindowBuilder("main", shell::WebviewUrl::local("index.html")).build(app);
    if (!window) return 2;
    (void)window->with_webview([](WebKitWebView* view) {
        WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
        webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "bench", nullptr);
        g_signal_connect(ucm, "script-message-with-reply-received::bench", G_CALLBACK(on_bare_message), nullptr);
    });
    e2e::pump_until([] { return false; }, std::chrono::milliseconds(300));
    (void)window->navigate("https://" + e2e::panel_host() + "/bench");

    std::optional<json> figures;
    e2e::pump_until(
        [&] {
            for (const auto& r : (*server)->requests()) {
                if (r.path != "/report") continue;
                json body = json::parse(r.body, nullptr, false);
                if (body.is_object() && body.value("tag", "") == "bench") figures = body["data"];
            }
            return figures.has_value();
        },
        std::chrono::minutes(5));
    if (!figures) {
        std::fprintf(stderr, "ipc_bench: the page never reported\n");
        return 1;
    }
    const double bare = (*figures)["bare"]["median"];
    std::printf("%-28s %10s %10s %8s\n", "round trip (us)", "median", "p99", "ratio");
    for (const char* kind : {"bare", "gui", "task"}) {
        const double median = (*figures)[kind]["median"], p99 = (*figures)[kind]["p99"];
        std::printf("%-28s %10.1f %10.1f %8.2f\n", kind, median, p99, median / bare);
    }
    return 0;
}
