/*
 * Supplies the end-to-end tests with hosts, page scripts, a child shell process and a view of its
 * X windows. A test serves a page that carries the report script; the page posts tagged JSON to
 * /report, and the test reads it back from the server's request list. The shell runs as a separate
 * process whose stderr goes to a temporary file, so its output can be read while it runs or after
 * it ends. Windows are found by process id over a short-lived X connection, opened anew for each
 * query or close request.
 */
#include "shell_fixture.h"

#include "build_settings.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace e2e {

// A variable that is set but empty counts as unset and gives the fallback.
std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}
std::string panel_host() { return env_or("VORLA_TEST_PANEL_HOST", test_settings::kPanelHost.data()); }
std::string data_host() { return env_or("VORLA_TEST_DATA_HOST", test_settings::kDataHost.data()); }
std::string deep_host() { return env_or("VORLA_TEST_DEEP_HOST", test_settings::kDeepHost.c_str()); }
std::string platform_domain() { return env_or("VORLA_TEST_PLATFORM_DOMAIN", test_settings::kPlatformDomain.data()); }
std::string foreign_host() { return env_or("VORLA_TEST_FOREIGN_HOST", "foreign.example"); }
std::string panel_address() { return VORLA_APP_ORIGIN "/app/brimlet?standalone=1&sv=1.0.0.12"; }

// With no-cors the browser sends this plain-text POST to another origin without asking first, and
// the page cannot read the reply. JSON.stringify would drop an undefined field, so missing data is
// sent as null.
std::string report_script() {
    return "window.report = function (tag, data) {\n"
           "  return fetch('https://" + panel_host() + "/report', {method: 'POST', mode: 'no-cors',\n"
           "    body: JSON.stringify({tag: tag, data: data === undefined ? null : data})});\n"
           "};\n";
}

// Each UTF-8 byte of the name becomes two hex digits, so "ab" goes out as "6162". A reply with a
// truthy ok resolves to its value; otherwise the promise rejects with its error.
std::string raw_call_script() {
    return R"(
const raw_call = (name, body, path) => {
  const hex = Array.from(new TextEncoder().encode(name), (b) => b.toString(16).padStart(2, '0')).join('');
  return fetch('shell-ipc://localhost/' + (path === undefined ? hex : path), {method: 'POST', body: body})
    .then((r) => r.json()).then((m) => m.ok ? m.value : Promise.reject(m.error));
};
)";
}

// The report script sits in the head, so report() exists before the body script runs.
std::string page_with(const std::string& body_script) {
    return "<!doctype html><html><head><meta charset=utf-8><script>" + report_script() +
           "</script></head><body><script>\n" + body_script + "\n</script></body></html>";
}

// Returns null if the temporary file or the spawn fails. The child's environment is the test's own
// with env laid over it.
std::unique_ptr<ShellProcess> ShellProcess::start(const std::vector<std::string>& args, const Env& env) {
    auto process = std::unique_ptr<ShellProcess>(new ShellProcess());
    const char* tmpdir = std::getenv("TMPDIR");
    std::string pattern = std::string(tmpdir ? tmpdir : "/tmp") + "/shell-stderr-XXXXXX";
    // mkstemp writes the final name into its argument, so it needs a writable buffer ending in a
    // null byte.
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    int fd = mkstemp(path.data());
    if (fd < 0) return nullptr;
    // Stored before the spawn, so the destructor removes the file even when the spawn fails.
    process->stderr_path_ = path.data();

    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string s = *e;
        auto eq = s.find('=');
        vars[s.substr(0, eq)] = eq == std::string::npos ? "" : s.substr(eq + 1);
    }
    for (const auto& [k, v] : env) {
        if (v) vars[k] = *v;
        else vars.erase(k);
    }
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : vars) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    // These pointers reach into env_strings, which must be complete by now and outlive the spawn.
    // The same holds for argv_strings below.
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_strings = {VORLA_SHELL_BIN};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child writes stderr through the duplicate and drops the original descriptor; the parent
    // closes its own copy after the spawn.
    posix_spawn_file_actions_adddup2(&actions, fd, STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, fd);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, VORLA_SHELL_BIN, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fd);
    if (rc != 0) return nullptr;
    process->pid_ = pid;
    return process;
}

ShellProcess::~ShellProcess() {
    // A known status means the child was already reaped and its pid may belong to another process,
    // so no signal is sent. Otherwise waitpid after the kill keeps a zombie from staying behind.
    if (pid_ > 0 && !status_) {
        kill(pid_, SIGKILL);
        int st = 0;
        waitpid(pid_, &st, 0);
    }
    if (!stderr_path_.empty()) unlink(stderr_path_.c_str());
}

// A child can be reaped just once, so the status is kept and later calls return it. An exit code
// of 3 gives 3, and death by SIGKILL gives -9. The deadline is checked after waitpid, so a zero
// timeout still looks once, which running() relies on.
std::optional<int> ShellProcess::wait(std::chrono::milliseconds timeout) {
    if (status_) return status_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int st = 0;
        pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
            return status_;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
}

bool ShellProcess::running() { return !wait(0ms).has_value(); }

std::string ShellProcess::stderr_text() const {
    std::ifstream in(stderr_path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

namespace {

// A window may close while it is being looked at; Xlib's default handler
// would end the test process for that.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// Owns one X connection; d is null when the display cannot be opened. The error handler applies to
// the whole process, not just this connection.
struct Display_ {
    Display_() { XSetErrorHandler(ignore_x_errors); }
    Display* d = XOpenDisplay(nullptr);
    ~Display_() {
        if (d) XCloseDisplay(d);
    }
};

// Returns the items of a 32-bit property, or an empty list if it is absent or has another type.
// The length limit counts 4-byte units, which leaves room for icon pixels.
std::vector<unsigned long> cardinal_property(Display* d, Window w, const char* name, Atom type) {
    Atom atom = XInternAtom(d, name, False);
    Atom actual;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(d, w, atom, 0, 1 << 24, False, type, &actual, &format, &count, &after, &data) ==
            Success &&
        data) {
        if (format == 32) {
            auto* values = reinterpret_cast<unsigned long*>(data);  // Xlib hands 32-bit items as longs
            out.assign(values, values + count);
        }
        XFree(data);
    }
    return out;
}

std::string utf8_property(Display* d, Window w, const char* name) {
    Atom atom = XInternAtom(d, name, False);
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom actual;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(d, w, atom, 0, 1 << 16, False, utf8, &actual, &format, &count, &after, &data) ==
            Success &&
        data) {
        // The text is copied by its length, which for UTF-8 text in 8-bit format is a byte count.
        out.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return out;
}

}  // namespace

std::vector<XWindowInfo> x_windows_of(pid_t pid) {
    Display_ display;
    std::vector<XWindowInfo> found;
    if (!display.d) return found;
    Display* d = display.d;
    Window root = DefaultRootWindow(d), parent, *children = nullptr;
    unsigned int n = 0;
    // Lists the direct children of the root window, in stacking order from bottom to top.
    if (!XQueryTree(d, root, &root, &parent, &children, &n)) return found;
    for (unsigned int i = 0; i < n; ++i) {
        Window w = children[i];
        auto pids = cardinal_property(d, w, "_NET_WM_PID", XA_CARDINAL);
        // A window that carries no process id cannot be matched and is passed over.
        if (pids.empty() || static_cast<pid_t>(pids[0]) != pid) continue;
        XWindowAttributes attrs;
        // Fails when the window has closed since the tree was read; that window is then left out.
        if (!XGetWindowAttributes(d, w, &attrs)) continue;
        if (attrs.c_class == InputOnly) continue;
        XWindowInfo info;
        info.id = w;
        info.x = attrs.x;
        info.y = attrs.y;
        info.width = attrs.width;
        info.height = attrs.height;
        // IsViewable requires the window and its ancestors to be mapped.
        info.mapped = attrs.map_state == IsViewable;
        info.title = utf8_property(d, w, "_NET_WM_NAME");
        for (unsigned long atom : cardinal_property(d, w, "_NET_WM_STATE", XA_ATOM)) {
            if (char* name = XGetAtomName(d, atom)) {
                info.net_wm_state.emplace_back(name);
                XFree(name);
            }
        }
        info.icon = cardinal_property(d, w, "_NET_WM_ICON", XA_CARDINAL);
        // Xlib allocates both strings for the caller, so they are copied and then freed here.
        if (XClassHint hint{}; XGetClassHint(d, w, &hint)) {
            info.wm_class = {hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
        }
        found.push_back(std::move(info));
    }
    if (children) XFree(children);
    return found;
}

std::vector<XWindowInfo> wait_for_windows(pid_t pid, std::size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto windows = x_windows_of(pid);
        std::vector<XWindowInfo> mapped;
        for (auto& w : windows) {
            if (w.mapped) mapped.push_back(w);
        }
        // At least count windows end the wait. At the deadline the list may be shorter, so callers
        // must check its size.
        if (mapped.size() >= count || std::chrono::steady_clock::now() >= deadline) return mapped;
        std::this_thread::sleep_for(50ms);
    }
}

void x_request_close(unsigned long window) {
    Display_ display;
    if (!display.d) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display.d, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display.d, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the X server delivers the message to the client that created the
    // window, which then decides how to close.
    XSendEvent(display.d, window, False, NoEventMask, &event);
    XFlush(display.d);
}

void ShellTest::SetUp() {
    // Each test gets a fresh server, so reports from one test do not show up in the next.
    auto started = harness::TestServer::start();
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
}

void ShellTest::TearDown() { server.reset(); }

void ShellTest::serve_panel(const std::string& path, const std::string& html) { server->page(panel_host(), path, html); }

std::vector<json> ShellTest::reports(const std::string& tag) const {
    std::vector<json> out;
    for (const auto& r : server->requests()) {
        if (r.method != "POST" || r.path != "/report") continue;
        // With exceptions off, a body that is not JSON parses to a discarded value, which is not
        // an object and is skipped.
        json body = json::parse(r.body, nullptr, false);
        if (body.is_object() && body.value("tag", "") == tag) out.push_back(body["data"]);
    }
    return out;
}

std::optional<json> ShellTest::wait_report(const std::string& tag, std::chrono::milliseconds timeout) {
    // The e2e:: prefix is needed because the member's name hides the free function.
    return e2e::wait_report(*server, tag, timeout);
}

std::string page_script(const std::string& name) {
    std::ifstream in(std::string(VORLA_SOURCE_DIR) + "/tests/e2e/pages/" + name);
    EXPECT_TRUE(in) << "missing test page " << name;
    std::stringstream read;
    read << in.rdbuf();
    std::string text = read.str();
    const std::string placeholder = "@FOREIGN_HOST@", host = foreign_host();
    // The search resumes behind the inserted host, so the replacement itself is not scanned again.
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + host.size())) {
        text.replace(at, placeholder.size(), host);
    }
    return text;
}

json ok(json value) { return json{{"ok", std::move(value)}}; }
json err(const std::string& text) { return json{{"err", text}}; }

std::optional<json> wait_report(harness::TestServer& server, const std::string& tag,
                                std::chrono::milliseconds timeout) {
    auto found = server.wait_for(
        [&](const harness::Request& r) {
            if (r.method != "POST" || r.path != "/report") return false;
            json body = json::parse(r.body, nullptr, false);
            return body.is_object() && body.value("tag", "") == tag;
        },
        timeout);
    if (!found) return std::nullopt;
    // The predicate has already parsed this body as an object, so parsing it again cannot throw. A
    // report without data gives null.
    return json::parse(found->body)["data"];
}

}  // namespace e2e
