// The window commands as a page calls them, with sizes and positions read
// back from the X server. The world runs no window manager, so a window's
// X geometry is exactly what the shell asked for, and maximized and
// full-screen states (which a window manager carries out) cannot be seen.
#include "in_process.h"
#include "shell_fixture.h"
#include "window_commands.h"


#include <dirent.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace e2e {
namespace {

// Lets pages call the window commands one step at a time and checks both the answer and the
// resulting X windows. The fixture's start() publishes a list of calls for each window; step()
// then releases one call by number and polls the page's reports for its result. Window changes
// arrive later than the answer, so geometry is polled until it fits or time runs out. Steps build
// on the sizes, labels and windows that earlier ones left, so their order matters. The last test
// instead builds a window inside the test process and pumps its events itself.
constexpr int kScreenWidth = 1920;  // the world's Xvfb screen
constexpr int kScreenHeight = 1080;
// The title expected on a further window when the call gives none, spelled as UTF-8 bytes.
const std::string kDefaultTitle = "\xD9\x88\xD8\xB1\xD9\x84\xD8\xA7";


std::string panel_url(const std::string& path) { return "https://" + panel_host() + path; }

std::string upper(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// For example, command "vorla_window_ctl" and key "op" give "invalid args `op` for command
// `vorla_window_ctl`: command vorla_window_ctl missing required key op".
std::string missing_key(const std::string& command, const std::string& key) {
    return "invalid args `" + key + "` for command `" + command + "`: command " + command + " missing required key " + key;
}

// What a step gives when the command succeeded without a value; a refusal has the key "err"
// instead.
json ok_null() { return json{{"ok", nullptr}}; }

// Equality covers all four numbers. Where only the size matters, both sides must therefore carry 0
// for x and y.
struct Geometry {
    int x, y, width, height;
    bool operator==(const Geometry&) const = default;
};

// GoogleTest picks this up to print a failed comparison, for instance as 800x600+560+240.
std::ostream& operator<<(std::ostream& out, const Geometry& g) {
    return out << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
}

Geometry geometry_of(const XWindowInfo& w) { return {w.x, w.y, w.width, w.height}; }

// On the 1920 x 1080 screen an 800 x 600 window belongs at 560, 240. A window larger than the
// screen gets a negative position: 7680 x 4320 gives -2880, -1620.
Geometry centred(int width, int height) {
    return {(kScreenWidth - width) / 2, (kScreenHeight - height) / 2, width, height};
}

// Holds one running shell, the X id of its main window and the process ids of any further
// instances that shell started.
class WindowCommands : public ShellTest {
protected:
    // The further instances are children of the shell and have no ShellProcess of their own, so
    // they are killed by id. The shell is let go before the base class clears up.
    void TearDown() override {
        for (pid_t pid : others_) {
            kill(pid, SIGKILL);
        }
        shell_.reset();
        ShellTest::TearDown();
    }

    // Starts the shell on the step runner; `steps` maps a window name to its steps.
    void start(const std::map<std::string, json>& steps) {
        serve_panel("/app/brimlet", page_with(page_script("window_steps.js")));
        // Further windows are opened on this second path with ?who=..., so they run the same
        // script under another name.
        serve_panel("/app/brimlet/window_steps", page_with(page_script("window_steps.js")));
        // The step lists must be on the server before the shell starts, since the script fetches
        // its list by window name.
        for (const auto& [who, list] : steps) server->route("GET", "/steps-" + who, harness::Reply{200, list.dump()});
        shell_ = ShellProcess::start({}, {{"VORLA_SHARED_SIGNIN", "0"}});
        ASSERT_TRUE(shell_);
        // The report shows that the script is running, so no step is released to a page that has
        // not loaded.
        ASSERT_TRUE(wait_report("ready-main")) << shell_->stderr_text();
        auto windows = wait_for_windows(shell_->pid(), 1, 10s);
        ASSERT_EQ(windows.size(), 1u);
        main_ = windows[0].id;
    }

    // Lets window `who` run step i and returns what the call gave.
    json step(const std::string& who, int i) {
        // The appearance of this route is the signal the page waits for, which is why it is
        // created before the polling starts.
        server->route("GET", "/go-" + who + "-" + std::to_string(i), harness::Reply{200, "{}"});
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            // All reports of this window are searched, as those of earlier steps are still among
            // them. The default of -1 passes over a report without a number.
            for (const auto& r : reports("step-" + who)) {
                if (r.value("i", -1) == i) return r["result"];
            }
            std::this_thread::sleep_for(20ms);
        }
        // The function returns a value, so it cannot use a fatal assertion. The failure is
        // recorded and null returned, which equals neither an ok nor an err answer.
        ADD_FAILURE() << who << " step " << i << " never reported; shell stderr:\n" << shell_->stderr_text();
        return nullptr;
    }

    // Asks the X server afresh on each call. A window that has gone gives nullopt, and one that
    // exists but is not shown is still found.
    std::optional<XWindowInfo> window(unsigned long id) {
        for (const auto& w : x_windows_of(shell_->pid())) {
            if (w.id == id) return w;
        }
        return std::nullopt;
    }

    // The window's geometry once it equals `want`, or its last one after a while.
    Geometry settled(unsigned long id, const Geometry& want) {
        // Stays all zeros if the window is never seen; otherwise the last geometry is returned, so
        // the failure message shows where the window really ended up.
        Geometry last{};
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto w = window(id)) {
                last = geometry_of(*w);
                if (last == want) return last;
            }
            std::this_thread::sleep_for(50ms);
        }
        return last;
    }

    // The same, for the size alone (x and y reported as 0).
    Geometry settled_size(unsigned long id, int width, int height) {
        const Geometry want{0, 0, width, height};
        Geometry last{};
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto w = window(id)) {
                last = {0, 0, w->width, w->height};
                if (last == want) return last;
            }
            std::this_thread::sleep_for(50ms);
        }
        return last;
    }

    // Leaves out windows that exist on the X server but are not shown, so the count is what a user
    // would see.
    std::vector<XWindowInfo> mapped() {
        std::vector<XWindowInfo> out;
        for (auto& w : x_windows_of(shell_->pid())) {
            if (w.mapped) out.push_back(w);
        }
        return out;
    }

    // Returns a copy, so the id in it can still be used after the window has changed its size or
    // closed.
    std::optional<XWindowInfo> titled(const std::string& title) {
        for (const auto& w : mapped()) {
            if (w.title == title) return w;
        }
        return std::nullopt;
    }

    // Waits until the shell shows `count` windows.
    std::vector<XWindowInfo> wait_count(std::size_t count) { return wait_for_windows(shell_->pid(), count, 10s); }

    // A wrong navigation would be asynchronous, so give it time to show.
    bool fetched_within(const std::string& path, const std::string& query, std::chrono::milliseconds wait) {
        // Path and query must both match exactly. A match returns at once, while a false answer
        // takes the whole wait.
        return server
            ->wait_for([&](const harness::Request& r) { return r.method == "GET" && r.path == path && r.query == query; },
                       wait)
            .has_value();
    }

    std::unique_ptr<ShellProcess> shell_;
    unsigned long main_ = 0;
    // Filled by the test that starts a second instance; TearDown kills whatever is listed here.
    std::vector<pid_t> others_;
};

// A missing window becomes all zeros, so the comparison fails with a readable value instead of
// reading an empty optional.
Geometry size_only(const std::optional<XWindowInfo>& w) {
    return w ? Geometry{0, 0, w->width, w->height} : Geometry{};
}

TEST_F(WindowCommands, ControlOfTheCallingMainWindow) {
    // The calls are numbered from 0 in the order listed, and the checks below use those numbers. A
    // call put in the middle shifts all the later ones.
    const std::string ctl = "vorla_window_ctl";
    start({{"main", json::array({
                        json::array({ctl, {{"op", "size"}, {"width", 10000}, {"height", 10000}}}),
                        json::array({ctl, {{"op", "size"}, {"width", 800.6}, {"height", 600.4}}}),
                        json::array({ctl, {{"op", "size"}, {"width", 100}, {"height", 100}}}),
                        json::array({ctl, {{"op", "maximize"}}}),
                        json::array({ctl, {{"op", "fullscreen"}}}),
                        json::array({ctl, {{"op", "size"}, {"width", nullptr}, {"height", 700}}}),
                        json::array({ctl, {{"op", "size"}}}),
                        json::array({ctl, {{"op", "frameless"}}}),
                        json::array({ctl, {{"op", "framed"}}}),
                        json::array({ctl, {{"op", "front"}}}),
                        json::array({ctl, {{"op", "Size"}}}),
                        json::array({ctl, {{"op", "sizes"}}}),
                        json::array({ctl, {{"op", "minimize"}}}),
                        json::array({ctl, {{"op", ""}}}),
                        json::array({ctl, json::object()}),
                        json::array({ctl, {{"op", "size"}, {"width", "wide"}}}),
                        json::array({ctl, {{"op", "close"}}}),
                    })}});
    // The answer alone does not prove the change, so the real size is checked after it.
    auto size_after = [&](int i, int width, int height) {
        EXPECT_EQ(step("main", i), ok_null()) << "step " << i;
        EXPECT_EQ(settled_size(main_, width, height), (Geometry{0, 0, width, height})) << "step " << i;
    };

    // 10000 x 10000 is cut to the upper bound of 7680 x 4320.
    size_after(0, 7680, 4320);
    // Fractions are dropped, not rounded: 800.6 gives 800, where rounding would give 801.
    size_after(1, 800, 600);
    // The main window's own minimum inner size, 480 x 360, is above the
    // command's lower bound of 320 x 240.
    size_after(2, 480, 360);
    // Without a window manager nothing is maximized or full screen, so only
    // the answers can be checked here.
    EXPECT_EQ(step("main", 3), ok_null());
    EXPECT_EQ(step("main", 4), ok_null());
    // A null width counts as not given and takes the default of 1280, while the given height of
    // 700 is kept. The next step gives neither and gets 1280 x 800.
    size_after(5, 1280, 700);
    size_after(6, 1280, 800);
    EXPECT_EQ(step("main", 7), ok_null());
    EXPECT_EQ(step("main", 8), ok_null());
    EXPECT_EQ(step("main", 9), ok_null());
    // The name must match in full and in case. An empty name is an unknown op as well, unlike a
    // missing one, which the next check expects to be reported as a missing key.
    for (int i : {10, 11, 12, 13}) EXPECT_EQ(step("main", i), err("vorla_window_ctl: unknown op")) << i;
    EXPECT_EQ(step("main", 14), err(missing_key(ctl, "op")));
    const json wrong_type = step("main", 15);
    ASSERT_TRUE(wrong_type.contains("err"));
    // Only the start of the message is fixed here; what follows the colon is left open.
    EXPECT_TRUE(wrong_type["err"].get<std::string>().starts_with("invalid args `width` for command `vorla_window_ctl`: "))
        << wrong_type;
    EXPECT_EQ(size_only(window(main_)), (Geometry{0, 0, 1280, 800})) << "refused calls change nothing";

    // Closing the last window ends the program.
    server->route("GET", "/go-main-16", harness::Reply{200, "{}"});
    // The last step is released by hand, because step() would wait for a report that a closing
    // page may never send.
    auto status = shell_->wait(20s);
    ASSERT_TRUE(status) << "the main window did not close";
    EXPECT_EQ(*status, 0);
}

TEST_F(WindowCommands, SizeCentresTheWindowAtItsNewSize) {
    const std::string ctl = "vorla_window_ctl";
    start({{"main", json::array({
                        json::array({ctl, {{"op", "size"}}}),
                        json::array({ctl, {{"op", "size"}, {"width", 800}, {"height", 600}}}),
                        json::array({ctl, {{"op", "size"}, {"width", 10000}, {"height", 10000}}}),
                    })}});
    EXPECT_EQ(step("main", 0), ok_null());
    // 1280 x 800 lies at 320, 140.
    EXPECT_EQ(settled(main_, centred(1280, 800)), centred(1280, 800));
    // Centred for the size just set, not for the size the window had before.
    EXPECT_EQ(step("main", 1), ok_null());
    // The right place is 560, 240. Using the old size of 1280 x 800 would leave the window at 320,
    // 140.
    EXPECT_EQ(settled(main_, centred(800, 600)), centred(800, 600));
    EXPECT_EQ(step("main", 2), ok_null());
    // The window is larger than the screen, so its corner lies outside, at -2880, -1620.
    EXPECT_EQ(settled(main_, centred(7680, 4320)), centred(7680, 4320));
}

TEST_F(WindowCommands, FurtherWindowsByLabel) {
    const std::string open = "vorla_open_window";
    const std::string runner = "/app/brimlet/window_steps";
    // The "who" in the query names the window to the script: "who=a" makes it report as "ready-a"
    // and "step-a".
    const auto at = [&](const std::string& query) { return panel_url(runner + "?" + query); };
    start({
        {"main", json::array({
                     json::array({open, {{"url", "http://" + panel_host() + runner + "?who=x"}, {"label", "vorla-battle-a"}}}),
                     json::array({open, {{"url", "https://" + foreign_host() + runner}, {"label", "main"}}}),
                     json::array({open, {{"url", "nonsense"}}}),
                     json::array({open, {{"url", at("who=a")}, {"label", "vorla-battle-a"}, {"width", 200}, {"height", 200}, {"title", "Battle A"}}}),
                     json::array({open, {{"url", at("who=b")}, {"label", "vorla-battle-a"}, {"width", 1000}, {"height", 700}, {"title", "Other"}}}),
                     json::array({open, {{"url", at("who=c&x=1")}, {"label", "my game!"}}}),
                     json::array({open, {{"url", at("who=d")}, {"label", "mygame"}}}),
                     json::array({open, {{"url", panel_url("/app/brimlet/elsewhere")}, {"label", "main"}}}),
                     json::array({open, {{"url", "https://" + foreign_host() + "/"}, {"label", "vorla-battle-a"}}}),
                     json::array({open, {{"url", "https://" + panel_host() + ":8443/app/brimlet"}, {"label", "vorla-battle-port"}, {"title", "Port"}}}),
                     json::array({open, {{"url", at("who=e")}, {"label", "vorla-battle-a"}, {"title", "Battle A again"}}}),
                     json::array({open, {{"label", "x"}}}),
                     json::array({open, {{"url", at("who=f")}, {"label", 5}}}),
                 })},
        {"a", json::array({json::array({"vorla_window_ctl", {{"op", "size"}, {"width", 100}, {"height", 100}}})})},
    });

    // Refusals touch no window.
    EXPECT_EQ(step("main", 0), err("vorla_open_window: foreign host refused"));
    // The label "main" is in use, yet the answer is still a refusal and not a window brought
    // forward.
    EXPECT_EQ(step("main", 1), err("vorla_open_window: foreign host refused"));
    EXPECT_EQ(step("main", 2), err("vorla_open_window: bad address"));
    EXPECT_EQ(mapped().size(), 1u);

    // A new window: at least 480 x 360, its own title, the built-in panel
    // address in its global whatever it was opened on, no boot language.
    EXPECT_EQ(step("main", 3), ok_null());
    auto ready_a = wait_report("ready-a");
    ASSERT_TRUE(ready_a) << shell_->stderr_text();
    EXPECT_EQ((*ready_a)["href"], at("who=a"));
    EXPECT_EQ((*ready_a)["panel"], panel_address());
    EXPECT_EQ((*ready_a)["boot"], "undefined");
    // The page can report before its window is seen on the X server, so the count is awaited
    // before looking for the title.
    ASSERT_EQ(wait_count(2).size(), 2u);
    auto a = titled("Battle A");
    ASSERT_TRUE(a);
    // The call asked for 200 x 200, and both sides were raised to the lower bound.
    EXPECT_EQ(size_only(a), (Geometry{0, 0, 480, 360}));
    // Further windows carry the default 32 x 32 icon too.
    ASSERT_GE(a->icon.size(), 2u + 32u * 32u);
    EXPECT_EQ(a->icon[0], 32u);
    EXPECT_EQ(a->icon[1], 32u);

    // "size" on a window without a minimum size goes down to 320 x 240.
    EXPECT_EQ(step("a", 0), ok_null());
    EXPECT_EQ(settled_size(a->id, 320, 240), (Geometry{0, 0, 320, 240}));

    // The label is taken: that window comes forward, unchanged.
    EXPECT_EQ(step("main", 4), ok_null());
    EXPECT_EQ(mapped().size(), 2u);
    EXPECT_TRUE(titled("Battle A"));
    EXPECT_FALSE(titled("Other"));
    // The second address is not loaded in the window that already has the label.
    EXPECT_FALSE(fetched_within(runner, "who=b", 1s));

    // "my game!" becomes "mygame": no size and no title give the defaults.
    EXPECT_EQ(step("main", 5), ok_null());
    auto ready_c = wait_report("ready-c");
    ASSERT_TRUE(ready_c);
    EXPECT_EQ((*ready_c)["panel"], panel_address());
    ASSERT_EQ(wait_count(3).size(), 3u);
    auto c = titled(kDefaultTitle);
    ASSERT_TRUE(c);
    EXPECT_EQ(size_only(c), (Geometry{0, 0, 1280, 800}));
    // This label is what "my game!" was reduced to, so it finds that window and opens no fourth
    // one.
    EXPECT_EQ(step("main", 6), ok_null());
    EXPECT_EQ(mapped().size(), 3u);
    EXPECT_FALSE(fetched_within(runner, "who=d", 1s));

    // The label "main" brings the main window forward without navigating it.
    EXPECT_EQ(step("main", 7), ok_null());
    EXPECT_FALSE(fetched_within("/app/brimlet/elsewhere", "", 1s));
    // A foreign address is refused before the label is looked at.
    EXPECT_EQ(step("main", 8), err("vorla_open_window: foreign host refused"));
    // The port is not part of the host test.
    EXPECT_EQ(step("main", 9), ok_null());
    ASSERT_EQ(wait_count(4).size(), 4u);
    EXPECT_TRUE(titled("Port"));

    // Once its window has closed, a label opens a new window.
    x_request_close(a->id);
    // Closing takes a moment. Without this wait the next step could still find the label taken and
    // would open nothing.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (titled("Battle A") && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    ASSERT_FALSE(titled("Battle A"));
    EXPECT_EQ(step("main", 10), ok_null());
    ASSERT_TRUE(wait_report("ready-e"));
    // Four windows were open, one closed and one was added, so the count is four again.
    EXPECT_EQ(wait_count(4).size(), 4u);
    EXPECT_TRUE(titled("Battle A again"));

    EXPECT_EQ(step("main", 11), err(missing_key(open, "url")));
    const json wrong_type = step("main", 12);
    ASSERT_TRUE(wrong_type.contains("err"));
    EXPECT_TRUE(wrong_type["err"].get<std::string>().starts_with("invalid args `label` for command `vorla_open_window`: "))
        << wrong_type;
    // The address itself was good; the wrong type of the label alone keeps the window from
    // opening.
    EXPECT_FALSE(fetched_within(runner, "who=f", 1s));
}

// Processes whose parent is `parent` and whose program is the shell.
std::vector<pid_t> shell_children(pid_t parent) {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    while (dirent* entry = readdir(proc)) {
        // atoi gives 0 for names that are not numbers, such as "self", and the next line skips
        // them.
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        std::ifstream status("/proc/" + std::string(entry->d_name) + "/status");
        std::string line;
        // A process can end while the list is read. Its status file then yields no line, and -1
        // matches no parent.
        pid_t ppid = -1;
        while (std::getline(status, line)) {
            // Skips the five characters of "PPid:"; atoi passes over the tab after it.
            if (line.starts_with("PPid:")) ppid = static_cast<pid_t>(std::atoi(line.c_str() + 5));
        }
        if (ppid != parent) continue;
        // With an error code the call does not throw. A link that cannot be read gives an empty
        // path, which does not match.
        std::error_code ignored;
        const auto exe = std::filesystem::read_symlink("/proc/" + std::string(entry->d_name) + "/exe", ignored);
        // Keeps out other programs the shell has started. The kernel's link holds the resolved
        // path, so VORLA_SHELL_BIN must be absolute and free of symbolic links.
        if (exe == std::filesystem::path(VORLA_SHELL_BIN)) found.push_back(pid);
    }
    closedir(proc);
    return found;
}

TEST_F(WindowCommands, AppWindowStartsASecondInstanceOnTheSerialisedAddress) {
    const std::string app = "vorla_open_app_window";
    serve_panel("/app/brimlet/window_second", page_with(page_script("window_second.js")));
    // Mixes what serialising changes, the capitals and the bare space, with what it must keep, the
    // encoded "%41" and the fragment.
    const std::string typed = "HTTPS://" + upper(panel_host()) + "/app/brimlet/window_second?x=%41 b#frag";
    start({{"main", json::array({
                        json::array({app, {{"url", "word"}}}),
                        json::array({app, {{"url", "http://" + panel_host() + "/app/brimlet"}}}),
                        json::array({app, {{"url", "https://" + foreign_host() + "/app/brimlet"}}}),
                        json::array({app, json::object()}),
                        json::array({app, {{"url", typed}}}),
                    })}});

    // These refusals come without the command's name in front, unlike those of vorla_open_window.
    EXPECT_EQ(step("main", 0), err("bad address"));
    EXPECT_EQ(step("main", 1), err("foreign host refused"));
    EXPECT_EQ(step("main", 2), err("foreign host refused"));
    EXPECT_EQ(step("main", 3), err(missing_key(app, "url")));
    EXPECT_TRUE(shell_children(shell_->pid()).empty()) << "a refusal starts no process";

    EXPECT_EQ(step("main", 4), ok_null());
    auto second = wait_report("second");
    // The children are noted before the assertion below can end the test, so TearDown kills the
    // new instance even if its page never reported.
    for (pid_t pid : shell_children(shell_->pid())) others_.push_back(pid);
    ASSERT_TRUE(second) << shell_->stderr_text();
    const std::string serialised = "https://" + panel_host() + "/app/brimlet/window_second?x=%41%20b#frag";
    EXPECT_EQ((*second)["href"], serialised);
    EXPECT_EQ((*second)["panel"], serialised) << "the new instance took the serialisation as its start address";
    // On the wire: the host in lower case and the space percent-encoded (the
    // network layer also decodes the unreserved "%41", so the page's own
    // address above is the exact check).
    std::vector<harness::Request> loads;
    for (const auto& r : server->requests()) {
        if (r.method == "GET" && r.path == "/app/brimlet/window_second") loads.push_back(r);
    }
    // A single load means that the address was opened once, by the new instance, and not in the
    // first window as well.
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].host, panel_host());
    EXPECT_TRUE(loads[0].query == "x=%41%20b" || loads[0].query == "x=A%20b") << loads[0].query;
    // Must stop the test if it fails, because others_[0] is read next.
    ASSERT_EQ(others_.size(), 1u) << "one new process of the shell, a child of the first";
    EXPECT_EQ(wait_for_windows(others_[0], 1, 10s).size(), 1u) << "with a main window of its own";
    EXPECT_TRUE(shell_->running());
}

class HiddenWindow : public ShellTest {};

TEST_F(HiddenWindow, FrontShowsAndFocusesIt) {
    serve_panel("/app/brimlet/window_hidden", page_with(page_script("window_hidden.js")));
    // The app runs in the test's own process, so the waits below use pump_until, which keeps its
    // events moving while a condition is checked.
    auto& app = in_process_app();
    auto window = shell::WindowBuilder("private-hidden", shell::WebviewUrl::external(panel_url("/app/brimlet/window_hidden")))
                      .title("Hidden")
                      .visible(false)
                      .init_script(vorla::further_window_init_script(panel_address()))
                      .build(app);
    ASSERT_TRUE(window) << window.error();
    // A query that fails counts as visible here, so it cannot pass for a hidden window. The later
    // checks use false for the same reason.
    ASSERT_FALSE(window->is_visible().value_or(true));

    ASSERT_TRUE(pump_until([&] { return !reports("front").empty(); }, 20s)) << "the hidden page never reported";
    EXPECT_EQ(reports("front")[0], ok_null());
    EXPECT_TRUE(pump_until([&] { return window->is_visible().value_or(false); }, 5s));
    EXPECT_TRUE(pump_until([&] {
        // The window belongs to this process, so the X server is asked for the test's own process
        // id.
        for (const auto& w : x_windows_of(getpid())) {
            if (w.title == "Hidden" && w.mapped) return true;
        }
        return false;
    }, 5s)) << "mapped on the X server";
    EXPECT_TRUE(pump_until([&] { return window->is_focused().value_or(false); }, 5s)) << "has the input focus";
    (void)window->close();
    // Gives the close time to take effect, so that the window is gone from the shared app when the
    // test ends.
    pump_until([&] { return app.window_labels().empty(); }, 5s);
}

}  // namespace
}  // namespace e2e
