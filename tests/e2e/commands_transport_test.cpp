// The page-call transport under bad and large input, and calls that race
// their window's close.
#include "in_process.h"
#include "shell_fixture.h"
#include "world_env.h"

namespace e2e {
namespace {

// Each case is one JavaScript expression that yields a promise of the call.
struct Case {
    std::string name;
    std::string call;
    std::string expected;  // "ok:<json>" or "err:<text>"
};

std::string listen_key_prefix() { return "invalid args `event` for command `shell:event|listen`: "; }

std::vector<Case> cases() {
    const std::string long_name(10000, 'x');
    return {
        {"body that is not JSON",
         "raw_call('shell:app|name', '{not json')", "err:invalid call: the arguments are not JSON"},
        {"nesting without end",
         "raw_call('shell:event|emit', '{\"event\":\"x\",\"payload\":' + '['.repeat(100000) + ']'.repeat(100000) + '}')",
         "err:invalid call: the arguments nest too deeply"},
        {"JSON that is not an object", "invoke('shell:event|listen', 5)",
         "err:" + listen_key_prefix() + "command shell:event|listen missing required key event"},
        {"missing key", "invoke('shell:event|listen', {})",
         "err:" + listen_key_prefix() + "command shell:event|listen missing required key event"},
        {"wrong type", "invoke('shell:event|listen', {event: 5})",
         "err:" + listen_key_prefix() + "invalid type: integer `5`, expected a string"},
        {"bytes payload", "invoke('shell:event|listen', new Uint8Array([1, 2, 3]))",
         "err:" + listen_key_prefix() +
             "command shell:event|listen expected a value for key event but the IPC call used a bytes payload"},
        {"unknown keys are ignored", "invoke('shell:app|identifier', {what: 1})", "ok:\"io.vorla.desktop.brimlet\""},
        {"name in capitals", "invoke('TTS_STOP', {})", "err:Command TTS_STOP not found"},
        {"name with a trailing space", "invoke('vorla_gate_open ', {})", "err:Command vorla_gate_open  not found"},
        {"name of 10,000 bytes", "invoke('" + long_name + "', {})", "err:Command " + long_name + " not found"},
        {"name with NUL", "invoke('a\\u0000b', {})", std::string("err:Command a") + '\0' + "b not found"},
        {"name that is not UTF-8", "raw_call('', '{}', 'fffe')", "err:Command \xef\xbf\xbd\xef\xbf\xbd not found"},
        {"name of one dot", "invoke('.', {})", "err:Command . not found"},
        {"name of two dots", "invoke('..', {})", "err:Command .. not found"},
        {"name with a slash and dots", "invoke('../shell:app|name', {})", "err:Command ../shell:app|name not found"},
        {"name that looks percent-encoded", "invoke('%2e%2E', {})", "err:Command %2e%2E not found"},
        {"empty name", "invoke('', {})", "err:Command  not found"},
        {"name path that is not hex", "raw_call('', '{}', 'zz')",
         "err:invalid call: the command name is not hex-encoded"},
        {"name path of odd length", "raw_call('', '{}', 'abc')",
         "err:invalid call: the command name is not hex-encoded"},
        {"hex in capitals", "raw_call('', '{}', '7368656C6C3A6170707C6E616D65')", "ok:\"Vorla-brimlet\""},
        {"required key missing", "invoke('tts_speak', {})",
         "err:invalid args `text` for command `tts_speak`: command tts_speak missing required key text"},
        {"number given as a string", "invoke('tts_speak', {text: 'string rate', rate: '1.5'})",
         "err:invalid args `rate` for command `tts_speak`: invalid type: string \"1.5\", expected f32"},
        {"optional number null", "invoke('tts_speak', {text: 'null rate', rate: null})", "ok:null"},
        {"integer for a number", "invoke('tts_speak', {text: 'integer rate', rate: 2})", "ok:null"},
        {"task command missing its key", "invoke('vorla_window_ctl', {})",
         "err:invalid args `op` for command `vorla_window_ctl`: command vorla_window_ctl missing required key op"},
        {"64 MiB argument", "invoke('shell:app|name', {data: 'x'.repeat(64 * 1024 * 1024)})", "ok:\"Vorla-brimlet\""},
    };
}

std::string page() {
    std::string js = R"(
const invoke = (c, a) => window.__SHELL__.core.invoke(c, a);
)" + raw_call_script() + R"(
(async () => {
  const out = [];
)";
    for (const auto& c : cases()) {
        js += "  try { out.push('ok:' + JSON.stringify(await (" + c.call +
              "))); } catch (e) { out.push('err:' + String(e)); }\n";
    }
    js += "  report('transport', out);\n})();\n";
    return page_with(js);
}

class TransportTest : public ShellTest {};

TEST_F(TransportTest, BadAndLargeCallsGetOneClearAnswerEach) {
    serve_panel("/transport", page());
    shell::App& app = in_process_app();
    auto window = shell::WindowBuilder("main", shell::WebviewUrl::external("https://" + panel_host() + "/transport"))
                      .inner_size(640, 480)
                      .build(app);
    ASSERT_TRUE(window) << window.error();
    std::optional<json> outcome;
    ASSERT_TRUE(pump_until(
        [&] {
            auto r = reports("transport");
            if (!r.empty()) outcome = r.front();
            return outcome.has_value();
        },
        60s));
    const auto all = cases();
    ASSERT_EQ(outcome->size(), all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::string got = (*outcome)[i];
        EXPECT_EQ(got.substr(0, 200), all[i].expected.substr(0, 200)) << all[i].name;
        EXPECT_EQ(got.size(), all[i].expected.size()) << all[i].name;
    }
    // What the speech commands handed on: nothing for the refused call.
    auto calls = harness::standin_calls("spd-say");
    ASSERT_TRUE(calls) << calls.error();
    std::vector<std::vector<std::string>> spoken;
    for (const auto& c : *calls) {
        if (c.argv.size() > 1 && c.argv[0] == "-r") spoken.push_back(c.argv);
    }
    const std::vector<std::vector<std::string>> expected_spoken = {{"-r", "0", "--", "null rate"},
                                                                   {"-r", "100", "--", "integer rate"}};
    EXPECT_EQ(spoken, expected_spoken);
    (void)window->close();
    pump_until([&] { return app.window_labels().empty(); }, 5s);
}

TEST_F(TransportTest, CallsRacingTheirWindowsCloseLeaveTheShellRunning) {
    serve_panel("/race", page_with(R"(
for (let i = 0; i < 200; i++) {
  window.__SHELL__.core.invoke('shell:app|name', {pad: 'y'.repeat(100000)});
  // A task answers from a worker, so its answer may meet a closed window.
  window.__SHELL__.core.invoke('vorla_window_ctl', {op: 'nop'});
}
report('sent', null);
)"));
    shell::App& app = in_process_app();
    for (int round = 0; round < 3; ++round) {
        server->clear_log();
        auto window = shell::WindowBuilder("main", shell::WebviewUrl::external("https://" + panel_host() + "/race"))
                          .build(app);
        ASSERT_TRUE(window) << window.error();
        ASSERT_TRUE(pump_until([&] { return !reports("sent").empty(); }, 20s));
        (void)window->close();
        ASSERT_TRUE(pump_until([&] { return app.window_labels().empty(); }, 5s));
    }
    // Whatever was in flight, the next window is served as usual.
    serve_panel("/after", page_with("window.__SHELL__.core.invoke('shell:app|name', {}).then((v) => report('after', v));"));
    auto window = shell::WindowBuilder("main", shell::WebviewUrl::external("https://" + panel_host() + "/after"))
                      .build(app);
    ASSERT_TRUE(window);
    ASSERT_TRUE(pump_until([&] { return !reports("after").empty(); }, 20s));
    EXPECT_EQ(reports("after").front(), "Vorla-brimlet");
    (void)window->close();
    pump_until([&] { return app.window_labels().empty(); }, 5s);
}

}  // namespace
}  // namespace e2e
