/*
 * Drives the shell from outside for the sign-in tests: a page running in the shell polls the test
 * server for commands, and its answers come back as tagged reports. run() and go() queue one
 * command for the window named by "who", the script in runner_page() fetches and executes it, and
 * run() then searches the reports for its number. ready() counts page loads the same way, so a
 * test follows reloads by index. SetUp() must come before a shell starts, because the store folder
 * reaches the shell through the environment. The other helpers read the shell's log, move the X
 * focus and run the lock holder program.
 */
#include "signin_support.h"

#include "shared_signin/store.h"
#include "shared_signin/vault.h"

#include <X11/Xlib.h>

#include <csignal>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace e2e {

void expect_no_secret(const std::string& text, const std::string& what) {
    const std::pair<const char*, const std::string*> secrets[] = {
        {"a stored refresh token", &kStoredRefresh}, {"a rotated refresh token", &kRotatedRefresh},
        {"a minted refresh token", &kMintedRefresh}, {"an access token", &kAccessToken}, {"a ticket", &kTicket}};
    // Comparing the position from find() and not the strings keeps the secret out of the failure
    // message: gtest prints only two numbers, followed by the secret's description.
    for (const auto& [name, secret] : secrets) {
        EXPECT_EQ(text.find(*secret), std::string::npos) << what << " shows " << name;
    }
}

int count_log(const ShellProcess& shell, const std::string& line) {
    std::istringstream in(shell.stderr_text());
    int n = 0;
    // getline drops the newline, so `line` must be given without one and has to equal the entire
    // log line; a longer line that merely contains it adds nothing.
    for (std::string l; std::getline(in, l);) n += l == line;
    return n;
}

bool wait_log(const ShellProcess& shell, const std::string& line, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The log is searched from its start, so a line written before this call counts too. To wait
    // for a second occurrence, compare count_log values instead.
    while (count_log(shell, line) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

void x_focus(unsigned long window) {
    Display* display = XOpenDisplay(nullptr);
    // ASSERT leaves only this function: the failure is recorded, but the calling test carries on
    // with the focus unchanged.
    ASSERT_NE(display, nullptr);
    XSetInputFocus(display, window ? window : DefaultRootWindow(display), RevertToPointerRoot, CurrentTime);
    // Xlib buffers requests; XSync returns once the server has handled this one, so two calls in a
    // row change the focus in that order.
    XSync(display, False);
    XCloseDisplay(display);
}

std::string runner_page() {
    // Cookie and stored item are read before they are set, so a report shows what the previous
    // load left behind: "" and null on a first load or after a clearing, "session=main" and "main"
    // after a plain reload. An address without "who" reports as "main", whichever shell shows it.
    // Reports go to the panel host by full address because the page is also served from the data
    // host.
    return page_with(R"(
const who = new URLSearchParams(location.search).get('who') || 'main';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
(async () => {
  const cookie = document.cookie;
  const stored = localStorage.getItem('session');
  document.cookie = 'session=' + who + '; max-age=3600; path=/';
  localStorage.setItem('session', who);
  await report('ready-' + who, {href: location.href, panel: window.__QV_PANEL_URL, cookie: cookie, stored: stored});
  for (;;) {
    let step = null;
    try {
      const response = await fetch('/go-' + who, {cache: 'no-store'});
      if (response.ok) step = await response.json();
    } catch (e) {
      // not yet
    }
    if (!step) {
      await sleep(50);
      continue;
    }
    const [id, command, args] = step;
    if (command === '@go') {
      location.href = args.url;
      return;
    }
    const call = async (name, callArgs) => {
      try {
        return {ok: await window.__SHELL__.core.invoke(name, callArgs)};
      } catch (e) {
        return {err: String(e)};
      }
    };
    // "@all" runs several commands at once and reports their results in order.
    const result = command === '@all' ? {all: await Promise.all(args.map(([n, a]) => call(n, a)))}
                                      : await call(command, args);
    // keepalive: a command may have the page replaced while its answer is on the way.
    fetch('https://)" + panel_host() + R"(/report', {method: 'POST', mode: 'no-cors', keepalive: true,
      body: JSON.stringify({tag: 'step-' + who, data: {id: id, result: result}})});
  }
})();
)");
}


void SigninTest::SetUp() {
    ShellTest::SetUp();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The folder is named after the test and emptied first, so a sign-out marker from an earlier
    // run cannot influence this one.
    store_ = std::filesystem::path(env_or("TMPDIR", "/tmp")) / (std::string("store-") + info->name());
    std::filesystem::remove_all(store_);
    // The shells inherit it, so they and the test see one store folder.
    ::setenv("VORLA_SIGNIN_DIR", store_.c_str(), 1);
    // Under AddressSanitizer the shell unwinds every allocation in full for
    // its leak report, which makes a TLS handshake outlast the sign-in
    // client's 4 s connect time-out. These shells keep the fast unwinder and
    // leave leaks to the tests that own them; memory errors still stop them.
    if (const char* asan = std::getenv("ASAN_OPTIONS"); asan && *asan) {
        // Copied before setenv, which may invalidate the pointer from getenv. The additions go at
        // the end because the last setting of an option wins: "detect_leaks=1" becomes
        // "detect_leaks=1:fast_unwind_on_malloc=1:detect_leaks=0". An empty saved value tells
        // TearDown that there is nothing to restore.
        saved_asan_options_ = asan;
        ::setenv("ASAN_OPTIONS", (saved_asan_options_ + ":fast_unwind_on_malloc=1:detect_leaks=0").c_str(), 1);
    }
    // A record left in the keyring would make the next test begin signed in, so a failed delete
    // stops the test here.
    ASSERT_TRUE(shared_signin::vault_delete(shared_signin::vault_ids()).has_value());
}

void SigninTest::TearDown() {
    // The shell goes before the record, the environment and the base fixture it runs on. Shells
    // held in a test's local variables are already gone by now.
    shell.reset();
    ::unsetenv("VORLA_SIGNIN_DIR");
    if (!saved_asan_options_.empty()) ::setenv("ASAN_OPTIONS", saved_asan_options_.c_str(), 1);
    (void)shared_signin::vault_delete(shared_signin::vault_ids());
    ShellTest::TearDown();
}

void SigninTest::store_record(const std::string& user, const std::string& refresh) {
    auto record = shared_signin::shared_record_new(user, refresh);
    ASSERT_TRUE(record);
    ASSERT_TRUE(shared_signin::vault_write(shared_signin::vault_ids(), shared_signin::shared_record_to_json(*record)));
}

std::optional<shared_signin::SharedRecord> SigninTest::stored_record() {
    auto loaded = shared_signin::load_shared_record(shared_signin::vault_ids());
    EXPECT_TRUE(loaded.has_value());
    // An unreadable record and an absent one both come back as nullopt, but only the unreadable
    // one fails the test, through the EXPECT above.
    return loaded ? *loaded : std::nullopt;
}

std::optional<std::string> SigninTest::stored_secret() {
    auto secret = shared_signin::vault_read(shared_signin::vault_ids());
    EXPECT_TRUE(secret.has_value());
    return secret ? *secret : std::nullopt;
}

void SigninTest::serve_runner() {
    serve_panel("/app/brimlet", runner_page());
    serve_panel("/app/brimlet/other", runner_page());
    server->page(data_host(), "/runner", runner_page());
    serve_panel("/api/sso/session", runner_page());
}

// The first call serves [0, "vorla_signin_forget", {}] once at /go-main; the page posts {id: 0,
// result: {ok: false}} under "step-main", and the result part is returned. Reports pile up during
// a test, so the number is what tells this answer from earlier ones.
json SigninTest::run(const std::string& who, const std::string& command, const json& args) {
    const int id = next_step_++;
    server->route_once("GET", "/go-" + who, harness::Reply{200, json::array({id, command, args}).dump()});
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& r : reports("step-" + who)) {
            // Numbers start at 0, so the default of -1 for a report without an id never matches.
            if (r.value("id", -1) == id) return r["result"];
        }
        std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << who << " never ran " << command << "; shell stderr:\n" << (shell ? shell->stderr_text() : "");
    return nullptr;
}

void SigninTest::go(const std::string& who, const std::string& address) {
    // The page leaves without reporting a step, so the id is a dummy and nothing is awaited here;
    // callers wait for the new load with ready().
    server->route_once("GET", "/go-" + who, harness::Reply{200, json::array({-1, "@go", {{"url", address}}}).dump()});
}

std::optional<json> SigninTest::ready(const std::string& who, std::size_t i, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto found = reports("ready-" + who);
        // The index covers the loads since the test began, so a report that is already in returns
        // at once. Running out of time gives nullopt without failing the test; the caller has to
        // assert.
        if (found.size() > i) return found[i];
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
}

std::unique_ptr<LockHolder> LockHolder::take() {
    auto child = harness::Child::spawn({VORLA_LOCK_HOLDER_BIN});
    if (!child) {
        ADD_FAILURE() << child.error();
        return nullptr;
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (child->out().find("held") == std::string::npos) {
        // A holder that exits early ends the wait at once instead of using up the 10 s.
        if (std::chrono::steady_clock::now() >= deadline || !child->running()) {
            ADD_FAILURE() << "the lock holder never took the lock: " << child->err();
            return nullptr;
        }
        std::this_thread::sleep_for(10ms);
        child->collect();
    }
    // make_unique cannot reach the private constructor, hence the plain new.
    return std::unique_ptr<LockHolder>(new LockHolder(std::move(*child)));
}

LockHolder::~LockHolder() { (void)child_.stop(SIGTERM); }

std::string try_device_lock() {
    auto run = harness::run_child({VORLA_LOCK_HOLDER_BIN, "--try"}, 20s);
    if (!run) return "the lock holder did not run: " + run.error();
    if (!run->exited_with(0)) return "the lock holder failed: " + run->err;
    // The two expected words lose their newline ("busy\n" becomes "busy"); other output is
    // returned unchanged, so a failed comparison shows it in full.
    return run->out == "busy\n" || run->out == "taken\n" ? run->out.substr(0, run->out.size() - 1) : run->out;
}

}  // namespace e2e
