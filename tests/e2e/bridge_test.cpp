// The bridge script in a real web view: the speech bridge's messages and the
// calls they become, and the scope guard's decisions and loop stop.
//
// The speech bridge runs in windows of an application built inside this
// process, whose command handler records every call before the shell's own
// dispatcher serves it; that is where "once per document" can be seen. The
// scope guard runs in the real shell's main window.
#include "bridge.h"
#include "dispatcher.h"
#include "in_process.h"
#include "shell_fixture.h"
#include "window_commands.h"
#include "world_env.h"

#include "context/context.h"

#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace e2e {
namespace {

// The search resumes behind the inserted text, so a `to` that contains `from` is not expanded
// again. `from` must not be empty: an empty string matches at each position and the loop would not
// end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string page(const std::string& name) { return page_with(page_script(name)); }

std::string panel_url(const std::string& path) { return "https://" + panel_host() + path; }

// ---- the speech bridge, in process ------------------------------------------

struct Recorded {
    std::string command;
    json args;
};

// Guards `recorded_calls`, which the command handler appends to while a test reads or clears it.
std::mutex recorded_mutex;
std::vector<Recorded> recorded_calls;

// Returns copies in arrival order, made under the lock, so a test can walk the result while
// further calls are still coming in.
std::vector<Recorded> recorded(const std::string& command) {
    std::lock_guard lock(recorded_mutex);
    std::vector<Recorded> out;
    for (const auto& r : recorded_calls) {
        if (r.command == command) out.push_back(r);
    }
    return out;
}

// Built on the first call and then kept for the life of the process, so the tests of this fixture
// share one application and have to leave it without windows. The environment is set before the
// build so that the web engine finds it there; the final 0 keeps a value the caller has already
// set.
shell::App& recording_app() {
    static std::unique_ptr<shell::App> app = [] {
        setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
        setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
        auto built = shell::Builder()
                         .invoke_handler([](shell::Invoke& call) {
                             {
                                 // The inner block releases the lock before the dispatcher runs,
                                 // so serving a command never holds up another call's recording or
                                 // a test's reading.
                                 std::lock_guard lock(recorded_mutex);
                                 // A payload that is not JSON is still recorded, with null as its
                                 // arguments.
                                 const auto* args = std::get_if<json>(&call.payload);
                                 recorded_calls.push_back({call.command, args ? *args : json()});
                             }
                             return vorla::invoke_handler(call);
                         })
                         .build(vorla::build_generated_context().app);
        if (!built) shell::fatal("recording app: " + built.error());
        return std::make_unique<shell::App>(std::move(*built));
    }();
    return *app;
}

class SpeechBridge : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        ASSERT_TRUE(harness::inside_world());
        harness::clear_standin_script("which");
        harness::clear_standin_log();
        // The application outlives a single test, so calls recorded by the previous one must go
        // before a window opens; the exact counts below rely on an empty start.
        std::lock_guard lock(recorded_mutex);
        recorded_calls.clear();
    }
    void TearDown() override {
        auto& app = recording_app();
        for (const auto& label : app.window_labels()) {
            if (auto w = app.window(label)) (void)w->close();
        }
        // Closing completes only as the event loop runs. The labels have to be gone before the
        // next test, which may open `main` again.
        pump_until([&] { return app.window_labels().empty(); }, 10s);
        ShellTest::TearDown();
    }

    // A window of the shell's further-window kind on a page of the panel host.
    void open(const std::string& label, const std::string& path) {
        auto window = shell::WindowBuilder(label, shell::WebviewUrl::external(panel_url(path)))
                          .init_script(vorla::further_window_init_script(panel_address()))
                          .build(recording_app());
        ASSERT_TRUE(window) << window.error();
    }

    // The windows live in this process, so waiting has to keep their event loop running; a plain
    // sleep would stall the page being waited for. Gives the first report of the tag, or nothing
    // after the timeout.
    std::optional<json> pumped_report(const std::string& tag, std::chrono::milliseconds timeout = 20s) {
        pump_until([&] { return !reports(tag).empty(); }, timeout);
        auto found = reports(tag);
        if (found.empty()) return std::nullopt;
        return found.front();
    }
};

TEST_F(SpeechBridge, PingIsAnsweredOnceTheProbeHasAnsweredAndTheProbeRunsOncePerDocument) {
    serve_panel("/app/brimlet/bridge_ping", page("bridge_ping.js"));
    open("main", "/app/brimlet/bridge_ping");

    auto first = pumped_report("pongs");
    ASSERT_TRUE(first);
    // The pongs are compared with the origin the page itself reports, so the test does not have to
    // spell out the panel address.
    const json own = (*first)["origin"];
    EXPECT_EQ((*first)["desktop"], true);
    // The ping sent while the probe was pending got no answer.
    EXPECT_EQ((*first)["pongs"], json::array({own, own}));
    // The record is not cleared between the two documents: one probe stands here, and the reload
    // must bring the total to exactly two. A probe for each ping would give more, and a probe kept
    // across the reload would leave it at one.
    EXPECT_EQ(recorded("tts_available").size(), 1u);

    auto second = pumped_report("pongs-after-reload");
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)["pongs"], json::array({own, own}));
    EXPECT_EQ(recorded("tts_available").size(), 2u);

    std::vector<std::string> spoken;
    // A call without a text shows up as "?" and fails the comparison below instead of throwing.
    for (const auto& call : recorded("tts_speak")) spoken.push_back(call.args.value("text", "?"));
    // Order can be checked here because the second document only exists after the reload.
    EXPECT_EQ(spoken, (std::vector<std::string>{"first document", "second document"}));
}

TEST_F(SpeechBridge, SpeakMessagesBecomeShapedCalls) {
    serve_panel("/app/brimlet/bridge_speak", page("bridge_speak.js"));
    open("main", "/app/brimlet/bridge_speak");
    ASSERT_TRUE(pumped_report("spoken"));

    // One character of four UTF-8 bytes that takes two UTF-16 units in the page's script, where
    // text lengths are counted.
    const std::string smile = "\xF0\x9F\x98\x80";
    std::string smiles_200, smiles_199;
    // 200 of these make 400 units, the same length as the row of 400 x's. With 199 and a leading
    // "y" the text has 399: a cut at 400 would fall in the middle of the next pair.
    for (int i = 0; i < 200; ++i) smiles_200 += smile;
    for (int i = 0; i < 199; ++i) smiles_199 += smile;
    struct Want {
        std::string text, lang;
        double rate;
    };
    // Calls travel concurrently, so they are matched by text, not by order.
    const std::vector<Want> wants = {
        {std::string(400, 'x'), "fa-IR", 1.0},
        {"lang empty", "", 1.0},
        {"lang en-US rate 0.5", "en-US", 0.5},
        {"lang not a string", "fa-IR", 1.0},
        {"rate 2", "fa-IR", 2.0},
        {"rate 2.5", "fa-IR", 1.0},
        {"rate 0", "fa-IR", 1.0},
        {"rate -1", "fa-IR", 1.0},
        {"rate string", "fa-IR", 1.0},
        {"rate NaN", "fa-IR", 1.0},
        {"padded", "fa-IR", 1.0},
        {smiles_200, "fa-IR", 1.0},
        // A cut through a surrogate pair drops the half it left.
        {"y" + smiles_199, "fa-IR", 1.0},
    };
    auto calls = recorded("tts_speak");
    // Keyed by text, two calls with the same text collapse into one entry. The count check on
    // `calls` is what catches a message that was spoken twice.
    std::map<std::string, json> by_text;
    for (const auto& call : calls) by_text[call.args.value("text", "?")] = call.args;
    EXPECT_EQ(calls.size(), wants.size());
    for (const auto& want : wants) {
        // Shortened because some of the texts run to hundreds of bytes.
        SCOPED_TRACE(want.text.substr(0, 40));
        auto it = by_text.find(want.text);
        ASSERT_NE(it, by_text.end()) << "no tts_speak call";
        // Compares the whole argument object, so an extra argument fails as surely as a wrong one.
        EXPECT_EQ(it->second, (json{{"text", want.text}, {"lang", want.lang}, {"rate", want.rate}}));
    }
    EXPECT_EQ(recorded("tts_available").size(), 1u);
    EXPECT_EQ(recorded("tts_stop").size(), 1u) << "the stop before the probe must call nothing";

    // Each served call reached the client as the speech command made it.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    std::vector<harness::StandinCall> speakers;
    // The client's log can lag behind the recorded calls, so it is read again until enough
    // speaking calls have appeared or 5 s have passed. The checks after the loop then report
    // whatever is missing.
    while (std::chrono::steady_clock::now() < deadline) {
        speakers.clear();
        for (const auto& c : harness::standin_calls("spd-say").value_or(std::vector<harness::StandinCall>{})) {
            // Speaking calls are told apart from other uses of the client by their leading "-r".
            if (c.argv.size() > 1 && c.argv[0] == "-r") speakers.push_back(c);
        }
        if (speakers.size() >= wants.size()) break;
        // The condition is never true, so this simply runs the event loop for 50 ms, letting calls
        // that are still under way finish.
        pump_until([] { return false; }, 50ms);
    }
    std::map<std::string, std::vector<std::string>> argv_by_text;
    // The text is the last argument. Looking up a text that never arrived yields an empty list,
    // which fails the comparison without a crash.
    for (const auto& s : speakers) argv_by_text[s.argv.back()] = s.argv;
    // The expected rate is the page's rate less one, times a hundred: 1 gives 0, 2 gives 100 and
    // 0.5 gives -50. The language is cut to the part before the hyphen, so "fa-IR" becomes "fa",
    // and an empty language is still passed as an empty argument.
    EXPECT_EQ(argv_by_text[std::string(400, 'x')],
              (std::vector<std::string>{"-r", "0", "-l", "fa", "--", std::string(400, 'x')}));
    EXPECT_EQ(argv_by_text["rate 2"], (std::vector<std::string>{"-r", "100", "-l", "fa", "--", "rate 2"}));
    EXPECT_EQ(argv_by_text["lang empty"], (std::vector<std::string>{"-r", "0", "-l", "", "--", "lang empty"}));
    EXPECT_EQ(argv_by_text["lang en-US rate 0.5"],
              (std::vector<std::string>{"-r", "-50", "-l", "en", "--", "lang en-US rate 0.5"}));
}

TEST_F(SpeechBridge, MessagesFromUntrustedOriginsAreIgnored) {
    const std::vector<std::string> trusted = {deep_host(), data_host(), platform_domain(), "localhost"};
    json frames = json::array();
    // The list is dumped as JSON, which is also a valid script literal, and takes the place of the
    // marker in the page's script.
    for (const auto& host : trusted) frames.push_back("https://" + host);
    frames.push_back("https://" + foreign_host());
    serve_panel("/app/brimlet/bridge_origins",
                page_with(replace_all(page_script("bridge_origins.js"), "@FRAMES@", frames.dump())));
    server->page("", "/bridge_frame", page("bridge_frame.js"));
    open("main", "/app/brimlet/bridge_origins");

    // Four trusted hosts and the foreign one, so five frame reports are awaited.
    pump_until([&] { return reports("frame").size() >= trusted.size() + 1; }, 20s);
    pump_until([] { return false; }, 1s);  // the sandboxed frame's messages, had they been served
    std::map<std::string, bool> pong_by_host;
    for (const auto& r : reports("frame")) pong_by_host[r.value("host", "?")] = r.value("pong", false);
    for (const auto& host : trusted) EXPECT_TRUE(pong_by_host[host]) << host;
    // Needed before the next check: `[]` on a host that never reported would also give false, and
    // a frame that failed to load would pass for one that was ignored.
    ASSERT_TRUE(pong_by_host.contains(foreign_host()));
    EXPECT_FALSE(pong_by_host[foreign_host()]);

    std::set<std::string> spoken;
    for (const auto& call : recorded("tts_speak")) spoken.insert(call.args.value("text", "?"));
    std::set<std::string> want = {"from own origin"};
    for (const auto& host : trusted) want.insert("from " + host);
    // Set equality works both ways: each trusted origin must have been heard, and a single text
    // from the foreign or the sandboxed frame fails the test.
    EXPECT_EQ(spoken, want);
}

TEST_F(SpeechBridge, AWindowRefusedTheCommandsGetsNoAnswer) {
    serve_panel("/app/brimlet/bridge_quiet", page("bridge_quiet.js"));
    open("vorla-game", "/app/brimlet/bridge_quiet");  // no capability grants this label anything
    auto quiet = pumped_report("quiet");
    ASSERT_TRUE(quiet);
    EXPECT_EQ((*quiet)["desktop"], true);
    EXPECT_EQ((*quiet)["pongs"], json::array());
    // The recorder sits in the application's command handler, so empty records mean that no call
    // got as far as the handler, not merely that the page received an error.
    EXPECT_TRUE(recorded("tts_available").empty());
    EXPECT_TRUE(recorded("tts_speak").empty());
    EXPECT_TRUE(recorded("tts_stop").empty());
}

// ---- the real shell -----------------------------------------------------------

class BridgeShell : public ShellTest {
protected:
    // The shell runs as a process of its own here, so waiting in these tests can sleep and has no
    // event loop to pump.
    void SetUp() override {
        ShellTest::SetUp();
        harness::clear_standin_script("which");
        harness::clear_standin_log();
    }
    void TearDown() override {
        // A test may have scripted `which` to fail; cleared here so that the script does not reach
        // whatever test runs next.
        harness::clear_standin_script("which");
        shell_.reset();
        ShellTest::TearDown();
    }
    void start() {
        shell_ = ShellProcess::start({}, {{"VORLA_SHARED_SIGNIN", "0"}});
        ASSERT_TRUE(shell_);
    }
    std::string stderr_text() const { return shell_ ? shell_->stderr_text() : ""; }

    // The reports of a tag once `count` of them have arrived.
    std::vector<json> wait_reports(const std::string& tag, std::size_t count, std::chrono::milliseconds timeout = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // On timeout the reports that did arrive are returned, and there may also be more than
        // `count`. Callers therefore check the size before they index.
        while (reports(tag).size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
        }
        return reports(tag);
    }

    std::unique_ptr<ShellProcess> shell_;
};

TEST_F(BridgeShell, WithoutTheSpeechClientPingsStayUnansweredAndNothingIsSpoken) {
    // Scripted before the shell starts, since the page may cause the probe as soon as it loads.
    harness::script_standin_exit("which", 1);
    serve_panel("/app/brimlet", page("bridge_quiet.js"));
    start();
    auto quiet = wait_report("quiet");
    ASSERT_TRUE(quiet) << stderr_text();
    EXPECT_EQ((*quiet)["pongs"], json::array());
    EXPECT_EQ((*quiet)["desktop"], true);
    auto whiches = harness::standin_calls("which");
    ASSERT_TRUE(whiches);
    EXPECT_EQ(whiches->size(), 1u) << "tts_available probes once";
    // A log that cannot be read counts as no calls here, so it does not fail this check.
    EXPECT_TRUE(harness::standin_calls("spd-say").value_or(std::vector<harness::StandinCall>{}).empty());
}

TEST_F(BridgeShell, ScopeTargetTable) {
    serve_panel("/app/brimlet", page("bridge_scope_table.js"));
    start();
    auto table = wait_report("scope-table");
    ASSERT_TRUE(table) << stderr_text();
    EXPECT_EQ((*table)["type"], "function");
    ASSERT_TRUE((*table)["results"].is_array());
    // Guards the loop below, which would pass without checking anything if the page had sent an
    // empty table.
    EXPECT_GT((*table)["results"].size(), 30u);
    for (const auto& r : (*table)["results"]) EXPECT_EQ(r["got"], r["want"]) << r["name"];
}

TEST_F(BridgeShell, LoopStopWithSessionStorage) {
    serve_panel("/app/brimlet", page("bridge_loop_start.js"));
    for (const char* path : {"/", "/home", "/index.html"}) serve_panel(path, page("bridge_loop_launcher.js"));
    start();

    // Five loads of the start page: the opening one, one after each of three bounces, and one
    // after the bounce that follows the 15 s old stamp.
    auto starts = wait_reports("start", 5, 60s);
    // Read without a further wait, because both stays come before the fifth start.
    auto stays = reports("stayed");
    ASSERT_EQ(starts.size(), 5u) << stderr_text();
    const std::string start_address = panel_address();
    // With session storage at hand the count is kept there, so the address comes back without an
    // added parameter.
    for (const auto& s : starts) EXPECT_EQ(s["href"], start_address);

    // The item is itself a string of JSON, hence the second parse. Null stands for a landing where
    // nothing was stored yet.
    auto stored_n = [](const json& report) -> json {
        if (!report["stored"].is_string()) return nullptr;
        return json::parse(report["stored"].get<std::string>())["n"];
    };
    // Landings 1 to 3 bounce and count; the fourth stays.
    EXPECT_EQ(stored_n(starts[0]), nullptr);
    EXPECT_EQ(stored_n(starts[1]), 1);
    EXPECT_EQ(stored_n(starts[2]), 2);
    EXPECT_EQ(stored_n(starts[3]), 3);
    // One stay is the fourth landing in a row, the other the landing on a 14 s old stamp.
    ASSERT_EQ(stays.size(), 2u);
    EXPECT_EQ(stays[0]["phase"], "first");
    EXPECT_EQ(stays[0]["path"], "/");
    EXPECT_EQ(stays[0]["stored"], starts[3]["stored"]) << "a landing that stays leaves the item unchanged";
    // A last bounce 14 s ago still counts; one 15 s ago no longer does.
    EXPECT_EQ(stays[1]["phase"], "stamp 14 s old");
    EXPECT_EQ(stays[1]["path"], "/home");
    // The expired stamp starts the count afresh: the bounce stores 1, not 4.
    EXPECT_EQ(stored_n(starts[4]), 1);
    // Checks the raw text, since a parsed object would not show the order of the keys or added
    // spaces.
    EXPECT_TRUE(starts[4]["stored"].get<std::string>().starts_with("{\"n\":1,\"t\":")) << starts[4]["stored"];
}

TEST_F(BridgeShell, LoopStopCountsInTheAddressWhenSessionStorageThrows) {
    serve_panel("/app/brimlet", page("bridge_fallback_start.js"));
    // An opaque origin: session storage throws there.
    server->route("GET", "/",
                  harness::Reply{200, page("bridge_fallback_launcher.js"), "text/html", 0ms,
                                 {{"Content-Security-Policy", "sandbox allow-scripts"}}});
    start();

    // The opening load and two bounces. The count travels as `qvb` in the address, 1 and then 2,
    // and the landing that carries 2 stays, so this way allows one bounce fewer than session
    // storage does.
    auto starts = wait_reports("start", 3, 60s);
    ASSERT_EQ(starts.size(), 3u) << stderr_text();
    EXPECT_EQ(starts[0]["href"], panel_address());
    EXPECT_EQ(starts[1]["href"], panel_address() + "&qvb=1");
    EXPECT_EQ(starts[2]["href"], panel_address() + "&qvb=2");
    auto stayed = wait_report("stayed", 20s);
    ASSERT_TRUE(stayed);
    EXPECT_EQ((*stayed)["storage"], "throws");
    // The page's own query survives next to the counter.
    EXPECT_EQ((*stayed)["href"], panel_url("/?a=1&qvb=2"));
    // Counted again after the stay has been reported, to show that no third bounce had arrived by
    // then.
    EXPECT_EQ(reports("start").size(), 3u);
}

TEST_F(BridgeShell, NothingHappensInAChildFrame) {
    serve_panel("/app/brimlet", page("bridge_child_frame.js"));
    serve_panel("/", page("bridge_child.js"));
    // This frame runs the bridge script itself, with the start address set.
    serve_panel("/home", "<!doctype html><meta charset=utf-8><script>" + report_script() +
                             "window.__QV_PANEL_URL = " + json(panel_address()).dump() +
                             ";</script><script src=\"/bridge_copy.js\"></script><script>" +
                             page_script("bridge_child.js") + "</script>");
    // Serves the same script text the shell injects, so the frame on /home tests the real guard
    // and not a substitute.
    server->route("GET", "/bridge_copy.js",
                  harness::Reply{200, std::string(vorla::bridge_script()), "text/javascript", 0ms, {}});
    start();

    auto children = wait_reports("child", 2, 30s);
    ASSERT_EQ(children.size(), 2u) << stderr_text();
    std::map<std::string, json> by_path;
    // The two frames may report in either order, so they are told apart by path.
    for (const auto& c : children) by_path[c.value("path", "?")] = c;
    ASSERT_TRUE(by_path.contains("/"));
    ASSERT_TRUE(by_path.contains("/home"));
    // The shell injects into the top frame only.
    EXPECT_EQ(by_path["/"]["scopeTarget"], "undefined");
    // Proves that the script did run in this frame. Without it, the missing count and the unmoved
    // top page below would say nothing about the guard.
    EXPECT_EQ(by_path["/home"]["scopeTarget"], "function");
    EXPECT_EQ(by_path["/home"]["guard"], true);
    for (const auto& [path, c] : by_path) {
        // Both paths are ones that bounce in the top frame. Here neither may store a count or move
        // the top page off the start address.
        EXPECT_EQ(c["stored"], nullptr) << path;
        EXPECT_EQ(c["topPath"], "/app/brimlet") << path;
    }
}

}  // namespace
}  // namespace e2e
