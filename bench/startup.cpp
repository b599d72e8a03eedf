// Start-up time and memory of the shell beside its floor: the time from exec
// to the panel page's load event (the page reports it to the test server), and
// the PSS of the whole process tree (UI, web and network processes) one second
// after it. Variants take turns, round after round; medians and ratios to the
// bare program (bench/startup_bare) print at the end.
//
// Needs the test world:
//   tests/harness/world -- build/bench/startup [--rounds=N] [--only=NAME,...]
// Target: the shell within 1.05x of the bare program, in time and in memory.
#include "shell_fixture.h"
#include "world_env.h"

#include <dirent.h>
#include <signal.h>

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
};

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

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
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
    (*server)->page(e2e::panel_host(), "/app/brimlet",
                    e2e::page_with("addEventListener('load', () => report('startup-load', {}));"));

    const std::string dmabuf = "WEBKIT_DISABLE_DMABUF_RENDERER", compositing = "WEBKIT_DISABLE_COMPOSITING_MODE";
    std::vector<Variant> variants = {
        {"bare", {VORLA_STARTUP_BARE_BIN, page}, {{{dmabuf, std::nullopt}, {compositing, std::nullopt}}}},
        {"shell-signin-off", {VORLA_SHELL_BIN},
         {{{"VORLA_SHARED_SIGNIN", "0"}, {dmabuf, std::nullopt}, {compositing, std::nullopt}}}, true},
        {"shell-signin-on", {VORLA_SHELL_BIN},
         {{{"VORLA_SHARED_SIGNIN", std::nullopt}, {dmabuf, std::nullopt}, {compositing, std::nullopt}}}, true},
        {"minibrowser-vars", {kMiniBrowser, page}, {{{dmabuf, "1"}, {compositing, "1"}}}},
        {"minibrowser", {kMiniBrowser, page}, {{{dmabuf, std::nullopt}, {compositing, std::nullopt}}}},
    };
    if (!only.empty()) {
        std::erase_if(variants, [&](const Variant& v) { return !only.contains(v.name) && v.name != "bare"; });
    }

    std::printf("machine: %u cores, load average %s at start\n", std::thread::hardware_concurrency(),
                load_average().c_str());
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
    std::printf("load average %s at end; %d rounds, variants taking turns\n", load_average().c_str(), rounds);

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
    std::printf("%-18s %12s %8s %12s %8s %6s\n", "variant", "to load ms", "x bare", "PSS MB", "x bare", "procs");
    bool met = true;
    for (const auto& v : variants) {
        const auto [ms, mb, processes] = medians(v.name);
        std::printf("%-18s %12.1f %8.3f %12.1f %8.3f %6d\n", v.name.c_str(), ms, ms / bare_ms, mb, mb / bare_mb,
                    processes);
        if (v.is_shell) met = met && ms <= 1.05 * bare_ms && mb <= 1.05 * bare_mb;
    }
    std::printf("target the shell within 1.05x of the bare program (time and PSS): %s\n", met ? "met" : "NOT met");
    return 0;
}
