// Start-up time and memory of the shell beside its floor: the time from exec
// to the first page's load event (the page reports it to the test server), and
// the PSS of the whole process tree (UI, web and network processes) one second
// after it. Variants take turns, round after round; medians and ratios to the
// bare program (bench/startup_bare) print at the end.
//
// The shell runs with the shared sign-in off, on with no record in the
// keyring, and on with a stored record whose refresh and ticket the test
// server answers (the window then opens the session address).
//
// Needs the test world:
//   tests/harness/world -- build/bench/startup [--rounds=N] [--only=NAME,...]
// Targets: the shell with sign-in on and no record within 1.05x of the bare
// program, in time and in memory; the hand-off with no record under 20 ms
// (beside the shell with sign-in off); a stored record adding at most 40 ms
// to the hand-off (refresh, store, ticket). Exits with 1 when a target is
// not met.
#include "handoff.h"
#include "load_average.h"
#include "signin_support.h"

#include "shared_signin/shared_signin.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kMiniBrowser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";

struct Variant {
    std::string name;
    std::vector<std::string> argv;  // the page address is appended where the program takes it
    harness::ChildOptions options;
    bool is_shell = false;
    enum class Keyring { untouched, empty, record } keyring = Keyring::untouched;
};

// The keyring as the variant needs it; the record comes back rotated after
// each hand-off, so it is written again before every run.
std::expected<void, std::string> prepare_keyring(const Variant& v) {
    namespace ss = shared_signin;
    if (v.keyring == Variant::Keyring::untouched) return {};
    if (auto gone = ss::vault_delete(ss::vault_ids()); !gone) return std::unexpected("keyring: " + gone.error());
    if (v.keyring == Variant::Keyring::empty) return {};
    auto record = ss::shared_record_new("user-1", e2e::kStoredRefresh);
    if (!record) return std::unexpected("no record could be made");
    if (auto written = ss::vault_write(ss::vault_ids(), ss::shared_record_to_json(*record)); !written) {
        return std::unexpected("keyring: " + written.error());
    }
    return {};
}

// Every process descended from root, root included.
std::vector<pid_t> process_tree(pid_t root) {
    std::map<pid_t, pid_t> parent;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* entry = readdir(proc)) {
            const pid_t pid = std::atoi(entry->d_name);
            if (pid <= 0) continue;
            std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
            std::string line;
            if (!std::getline(stat, line)) continue;
            // The name may hold spaces and parentheses: the fields follow the last ')'.
            const auto close = line.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(line.substr(close + 2));
            char state;
            pid_t ppid;
            rest >> state >> ppid;
            parent[pid] = ppid;
        }
        closedir(proc);
    }
    std::vector<pid_t> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (const auto& [pid, ppid] : parent) {
            if (ppid == tree[i]) tree.push_back(pid);
        }
    }
    return tree;
}

long pss_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Pss:", 0) == 0) return std::stol(line.substr(4));
    }
    return 0;
}

struct Sample {
    double load_ms = 0;
    double pss_mb = 0;
    int processes = 0;
};

std::optional<Sample> run_once(harness::TestServer& server, const Variant& v, std::string& error) {
    if (auto ready = prepare_keyring(v); !ready) {
        error = ready.error();
        return std::nullopt;
    }
    server.clear_log();
    const auto start = Clock::now();
    auto child = harness::Child::spawn(v.argv, v.options);
    if (!child) {
        error = child.error();
        return std::nullopt;
    }
    std::optional<Clock::time_point> loaded;
    while (!loaded && Clock::now() - start < 30s) {
        auto found = server.wait_for(
            [](const harness::Request& r) {
                return r.method == "POST" && r.path == "/report" && r.body.find("\"startup-load\"") != std::string::npos;
            },
            50ms);
        if (found) loaded = Clock::now();
        child->collect();
        if (!child->running()) break;
    }
    if (!loaded) {
        child->collect();
        error = "the page never reported its load event; stderr: " + child->err().substr(0, 2000);
        return std::nullopt;
    }
    const auto settle_until = *loaded + 1s;
    while (Clock::now() < settle_until) {
        child->collect();
        std::this_thread::sleep_for(20ms);
    }
    Sample s;
    s.load_ms = std::chrono::duration<double, std::milli>(*loaded - start).count();
    const std::vector<pid_t> tree = process_tree(child->pid());
    for (pid_t pid : tree) {
        s.pss_mb += pss_kb(pid) / 1024.0;
        ++s.processes;
    }
    // The group, so that helpers the program started go with it; and all of
    // the tree gone before the next run, whose PSS would share pages with it.
    ::kill(-child->pid(), SIGTERM);
    child->stop(SIGTERM, 3s);
    const auto gone_by = Clock::now() + 5s;
    for (pid_t pid : tree) {
        while (::kill(pid, 0) == 0 && Clock::now() < gone_by) std::this_thread::sleep_for(10ms);
        if (::kill(pid, 0) == 0) ::kill(pid, SIGKILL);
    }
    return s;
}

// The shell's own hand-off, timed in this process against the same keyring
// and test server: what the shell does before its window with sign-in on,
// free of the engine's spread from run to run. Its log line goes to a file
// and must be the one the variant expects.
std::expected<double, std::string> time_handoff(const Variant& v, const std::filesystem::path& log_file) {
    if (auto ready = prepare_keyring(v); !ready) return std::unexpected(ready.error());
    const std::string expected = v.keyring == Variant::Keyring::record
                                     ? "[vorla-signin] start: shared session \u2192 ticket hand-off\n"
                                     : "[vorla-signin] start: own sign-in (no-record)\n";
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    const int log = ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (saved < 0 || log < 0 || ::dup2(log, STDERR_FILENO) < 0) {
        if (saved >= 0) ::close(saved);
        if (log >= 0) ::close(log);
        return std::unexpected("the hand-off's log cannot be captured");
    }
    const auto start = Clock::now();
    const auto session = vorla::run_start_handoff(e2e::panel_address());
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(log);

    std::ifstream in(log_file);
    const std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (logged != expected || session.has_value() != (v.keyring == Variant::Keyring::record)) {
        return std::unexpected("the hand-off ended otherwise: " + logged);
    }
    return ms;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    std::set<std::string> only;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
            rounds = std::atoi(argv[i] + 9);
        } else if (std::strncmp(argv[i], "--only=", 7) == 0) {
            std::stringstream names(argv[i] + 7);
            for (std::string name; std::getline(names, name, ',');) only.insert(name);
        } else {
            std::fprintf(stderr, "usage: startup [--rounds=N] [--only=NAME,...]\n");
            return 2;
        }
    }
    auto server = harness::TestServer::start();
    if (!server) {
        std::fprintf(stderr, "startup: %s (run it inside tests/harness/world)\n", server.error().c_str());
        return 2;
    }
    const std::string page = e2e::panel_address();
    const std::string load_page = e2e::page_with("addEventListener('load', () => report('startup-load', {}));");
    (*server)->page(e2e::panel_host(), "/app/brimlet", load_page);
    // The hand-off with a record: refresh, ticket, then the session address.
    (*server)->page(e2e::panel_host(), "/api/sso/session", load_page);
    (*server)->route("POST", "/api/auth/refresh",
                     harness::Reply{200, e2e::json{{"token", e2e::kAccessToken}, {"refreshToken", e2e::kRotatedRefresh}}.dump()});
    (*server)->route("POST", "/api/sso/ticket", harness::Reply{200, e2e::json{{"ticket", e2e::kTicket}}.dump()});
    // A store folder of its own; the shells inherit it.
    const auto store = std::filesystem::path(e2e::env_or("TMPDIR", "/tmp")) / "startup-bench-store";
    std::filesystem::remove_all(store);
    ::setenv("VORLA_SIGNIN_DIR", store.c_str(), 1);

    const std::string dmabuf = "WEBKIT_DISABLE_DMABUF_RENDERER", compositing = "WEBKIT_DISABLE_COMPOSITING_MODE";
    std::vector<Variant> variants = {
        {"bare", {VORLA_STARTUP_BARE_BIN, page}, {{{dmabuf, std::nullopt}, {compositing, std::nullopt}}}},
        {"shell-signin-off", {VORLA_SHELL_BIN},
         {{{"VORLA_SHARED_SIGNIN", "0"}, {dmabuf, std::nullopt}, {compositing, std::nullopt}}}, true},
        {"shell-no-record", {VORLA_SHELL_BIN},
         {{{"VORLA_SHARED_SIGNIN", std::nullopt}, {dmabuf, std::nullopt}, {compositing, std::nullopt}}}, true,
         Variant::Keyring::empty},
        {"shell-record", {VORLA_SHELL_BIN},
         {{{"VORLA_SHARED_SIGNIN", std::nullopt}, {dmabuf, std::nullopt}, {compositing, std::nullopt}}}, true,
         Variant::Keyring::record},
        {"minibrowser-vars", {kMiniBrowser, page}, {{{dmabuf, "1"}, {compositing, "1"}}}},
        {"minibrowser", {kMiniBrowser, page}, {{{dmabuf, std::nullopt}, {compositing, std::nullopt}}}},
    };
    if (!only.empty()) {
        std::erase_if(variants, [&](const Variant& v) { return !only.contains(v.name) && v.name != "bare"; });
    }

    std::printf("machine: %u cores, load average %s at start\n", std::thread::hardware_concurrency(),
                bench::load_average().c_str());
    std::map<std::string, std::vector<Sample>> samples;
    for (const auto& v : variants) {  // a first, unmeasured run each fills the caches
        std::string error;
        if (!run_once(**server, v, error)) {
            std::fprintf(stderr, "startup: %s: %s\n", v.name.c_str(), error.c_str());
            return 1;
        }
    }
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t k = 0; k < variants.size(); ++k) {
            const Variant& v = variants[(r + k) % variants.size()];
            std::string error;
            auto s = run_once(**server, v, error);
            if (!s) {
                std::fprintf(stderr, "startup: %s: %s\n", v.name.c_str(), error.c_str());
                return 1;
            }
            samples[v.name].push_back(*s);
        }
    }
    std::printf("load average %s at end; %d rounds, variants taking turns\n", bench::load_average().c_str(), rounds);

    auto medians = [&](const std::string& name) {
        std::vector<double> t, m;
        int processes = 0;
        for (const auto& s : samples[name]) {
            t.push_back(s.load_ms);
            m.push_back(s.pss_mb);
            processes = std::max(processes, s.processes);
        }
        return std::tuple{median(t), median(m), processes};
    };
    const auto [bare_ms, bare_mb, bare_processes] = medians("bare");
    std::printf("%-18s %12s %8s %17s %12s %8s %6s\n", "variant", "to load ms", "x bare", "(min..max ms)", "PSS MB",
                "x bare", "procs");
    for (const auto& v : variants) {
        const auto [ms, mb, processes] = medians(v.name);
        double low = 1e300, high = 0;
        for (const auto& s : samples[v.name]) low = std::min(low, s.load_ms), high = std::max(high, s.load_ms);
        std::printf("%-18s %12.1f %8.3f %8.0f..%-8.0f %12.1f %8.3f %6d\n", v.name.c_str(), ms, ms / bare_ms, low, high,
                    mb, mb / bare_mb, processes);
    }
    // What one variant adds to another: the median of the differences within
    // each round, beside the difference of the medians.
    auto added = [&](const std::string& name, const std::string& base) -> std::optional<std::pair<double, double>> {
        const auto& a = samples[name];
        const auto& b = samples[base];
        if (a.empty() || b.empty()) return std::nullopt;
        std::vector<double> paired;
        for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) paired.push_back(a[i].load_ms - b[i].load_ms);
        return std::pair{median(paired), std::get<0>(medians(name)) - std::get<0>(medians(base))};
    };
    // The hand-off alone, free of the engine's spread from run to run.
    std::map<std::string, double> steps_ms;
    for (const auto& v : variants) {
        if (v.keyring == Variant::Keyring::untouched) continue;
        std::vector<double> times;
        for (int i = 0; i < 2 * rounds + 1; ++i) {
            auto ms = time_handoff(v, store.parent_path() / "startup-bench-handoff.log");
            if (!ms) {
                std::fprintf(stderr, "startup: %s hand-off: %s\n", v.name.c_str(), ms.error().c_str());
                return 1;
            }
            times.push_back(*ms);
        }
        steps_ms[v.name] = median(times);
    }
    (void)shared_signin::vault_delete(shared_signin::vault_ids());
    std::filesystem::remove_all(store);
    std::filesystem::remove(store.parent_path() / "startup-bench-handoff.log");

    bool all_met = true;
    auto verdict = [&](bool met) {
        all_met = all_met && met;
        return met ? "met" : "NOT met";
    };
    if (steps_ms.contains("shell-no-record")) {
        std::printf("hand-off alone, no record (lock, keyring look-up): %.1f ms; target under 20 ms: %s\n",
                    steps_ms["shell-no-record"], verdict(steps_ms["shell-no-record"] < 20));
    }
    if (steps_ms.contains("shell-record")) {
        std::printf("hand-off alone, with a record (lock, keyring, refresh, store, ticket): %.1f ms\n",
                    steps_ms["shell-record"]);
    }
    if (steps_ms.contains("shell-record") && steps_ms.contains("shell-no-record")) {
        const double extra = steps_ms["shell-record"] - steps_ms["shell-no-record"];
        std::printf("a record adds %.1f ms to the hand-off beside no record; target at most 40 ms: %s\n", extra,
                    verdict(extra <= 40));
    }
    if (samples.contains("shell-no-record")) {
        const auto [ms, mb, processes] = medians("shell-no-record");
        std::printf("target the shell with sign-in on and no record within 1.05x of the bare program (time and PSS): %s\n",
                    verdict(ms <= 1.05 * bare_ms && mb <= 1.05 * bare_mb));
    }
    if (auto handoff = added("shell-no-record", "shell-signin-off")) {
        std::printf("hand-off with no record adds %.1f ms (paired), %.1f ms (medians); target under 20 ms: %s\n",
                    handoff->first, handoff->second, verdict(handoff->first < 20));
    }
    if (auto refresh = added("shell-record", "shell-no-record")) {
        std::printf("the shell with a record reaches the load %.1f ms (paired), %.1f ms (medians) after no record\n",
                    refresh->first, refresh->second);
    }
    return all_met ? 0 : 1;
}
