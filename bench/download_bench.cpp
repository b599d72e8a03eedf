// A large download sent from the panel page to the real shell in base64
// chunks, against the channel's floor: the same call bodies posted to a
// command name the shell does not know, which it refuses before reading the
// body, so only the page's JSON.stringify and the engine's transfer remain.
// Batches of the two take turns in one shell. Beside them, the shell's own
// steps alone in this process (reading the call's JSON, decoding, writing the
// same bytes the way the shell does: open, append, close per chunk), and the
// shell's peak memory growth during the transfer.
//
// Needs the test world for its page host and the shell binary:
//   tests/harness/world -- build/bench/download_bench [MiB]
// Targets: a chunk call within 1.25x of the floor; memory growth under 8 chunks.
// Each channel and chunk size runs in a fresh shell, so none inherits another's heap.
#include "download/download.h"
#include "ipc_call.h"
#include "load_average.h"
#include "shell_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>

namespace {

using e2e::json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr int kDistinctChunks = 4;  // the page cycles through these
constexpr int kBatch = 4;           // calls of one kind before the other takes its turn
constexpr double kFloorTarget = 1.25;

std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(size, '\0');
    for (auto& c : out) c = static_cast<char>(gen());
    return out;
}

std::string base64(const std::string& bytes) {
    static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
    }
    return out;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// kB figures of /proc/<pid>/status.
long status_kb(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field) + 1);
    }
    return -1;
}

bool reset_peak(pid_t pid) {
    std::ofstream out("/proc/" + std::to_string(pid) + "/clear_refs");
    out << "5";
    return static_cast<bool>(out);
}

std::string bench_page() {
    return e2e::page_with(R"(
const invoke = (c, a) => window.__SHELL__.core.invoke(c, a);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function gate(name) {
  for (;;) {
    const r = await fetch('/go-' + name, {cache: 'no-store'}).catch(() => null);
    if (r && r.ok) return;
    await sleep(20);
  }
}
function base64(bytes) {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(text);
}
(async () => {
  const run = await (await fetch('/plan', {cache: 'no-store'})).json();
  const chunks = [];
  for (let k = 0; k < )" + std::to_string(kDistinctChunks) + R"(; k++) {
    const bytes = new Uint8Array(run.chunk);
    for (let i = 0; i < bytes.length; i += 65536) crypto.getRandomValues(bytes.subarray(i, i + 65536));
    chunks.push(base64(bytes));
  }
  // The first progress event sets up the engine's script evaluation once
  // (some MiB); that is start-up, not transfer.
  await invoke('vorla_' + run.mode + '_begin', {filename: 'warm-up.AppImage'});
  await invoke('vorla_' + run.mode + '_chunk', {data: ''});
  await sleep(500);
  await report('ready', null);
  await gate('start');
  await invoke('vorla_' + run.mode + '_begin', {filename: 'bench.AppImage', total: run.total});
  // A name no manifest knows: refused before the shell reads the body.
  const calls = {
    chunk: (text) => invoke('vorla_' + run.mode + '_chunk', {data: text}),
    floor: (text) => invoke('vorla_bench_floor', {data: text}).then(
        () => { throw new Error('the floor command was served'); },
        (e) => { if (e !== 'Command vorla_bench_floor not found') throw new Error('the floor call: ' + e); }),
  };
  const ms = {chunk: 0, floor: 0};
  const count = Math.ceil(run.total / run.chunk);
  let received = 0;
  for (let first = 0; first < count; first += )" + std::to_string(kBatch) + R"() {
    const last = Math.min(first + )" + std::to_string(kBatch) + R"(, count);
    for (const kind of (first / )" + std::to_string(kBatch) + R"() % 2 ? ['floor', 'chunk'] : ['chunk', 'floor']) {
      const start = performance.now();
      for (let i = first; i < last; i++) {
        const r = await calls[kind](chunks[i % chunks.length]);
        if (kind === 'chunk') received = r;
      }
      ms[kind] += performance.now() - start;
    }
  }
  await report('done', {chunk_ms: ms.chunk, floor_ms: ms.floor, received: received, calls: count});
})().catch((e) => report('page-error', String(e)));
)");
}

struct Run {
    double chunk_s = 0, floor_s = 0;  // all chunk calls, and as many floor calls
    int calls = 0;
    double growth_mib = 0;
};

// One transfer in a shell of its own, so no run inherits another's heap.
std::expected<Run, std::string> run_in_shell(harness::TestServer& server, std::size_t chunk, std::uint64_t total,
                                             const char* channel) {
    // Each run writes to clean page cache, whatever ran before.
    ::sync();
    server.clear_log();
    server.route("GET", "/go-start", harness::Reply{404, ""});
    server.route("GET", "/plan", harness::Reply{200, json{{"chunk", chunk}, {"total", total}, {"mode", channel}}.dump()});
    auto shell = e2e::ShellProcess::start({}, {{"VORLA_SHARED_SIGNIN", "0"}});
    if (!shell) return std::unexpected("the shell did not start");
    if (!e2e::wait_report(server, "ready", std::chrono::seconds(120))) {
        return std::unexpected("the page did not get ready; shell stderr:\n" + shell->stderr_text());
    }
    const long rss_before = status_kb(shell->pid(), "VmRSS:");
    if (!reset_peak(shell->pid())) std::fprintf(stderr, "download_bench: cannot reset the peak (clear_refs)\n");
    server.route("GET", "/go-start", harness::Reply{200, "{}"});
    auto done = e2e::wait_report(server, "done", std::chrono::seconds(900));
    if (!done) {
        auto error = e2e::wait_report(server, "page-error", std::chrono::seconds(0));
        return std::unexpected("the transfer did not finish" + (error ? ": " + error->dump() : std::string()) +
                               "; shell stderr:\n" + shell->stderr_text());
    }
    const long peak = status_kb(shell->pid(), "VmHWM:");
    for (const char* name : {"bench.AppImage", "warm-up.AppImage"})
        ::unlink((vorla::download::temp_folder() / ("vorla-" + std::string(channel)) / name).c_str());
    if ((*done)["received"].get<std::uint64_t>() != total) return std::unexpected("a short transfer");
    return Run{(*done)["chunk_ms"].get<double>() / 1000.0, (*done)["floor_ms"].get<double>() / 1000.0,
               (*done)["calls"].get<int>(), static_cast<double>(peak - rss_before) / 1024.0};
}

// Seconds per chunk of the shell's own steps on the same texts, one after the other.
struct Alone {
    double read_s = 0, decode_s = 0, write_s = 0;
};

Alone measure_alone(std::size_t chunk, std::uint64_t total) {
    std::vector<std::string> texts, calls;
    for (int k = 0; k < kDistinctChunks; ++k) {
        texts.push_back(base64(random_bytes(chunk, 100 + k)));
        calls.push_back(R"({"data":")" + texts.back() + "\"}");
    }
    const std::size_t count = total / chunk;
    Alone alone;

    // The call's arguments as the shell reads them, from a body read with room for the padding.
    double read_s = 0;
    std::size_t read = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::string body;
        body.reserve(calls[i % calls.size()].size() + 1 + shell::kCallPadding);
        body = calls[i % calls.size()];
        const auto start = Clock::now();
        auto payload = shell::call_payload(std::move(body), false);
        read += std::get<json>(*payload)["data"].get_ref<const std::string&>().size();
        read_s += seconds_since(start);
    }
    alone.read_s = read_s / static_cast<double>(count);

    // Decoded over the text, as the shell does with the call's own string.
    double decode_s = 0;
    std::size_t decoded = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::string text = texts[i % texts.size()];
        const auto start = Clock::now();
        if (vorla::download::decode_base64_in_place(text)) decoded += text.size();
        decode_s += seconds_since(start);
    }
    alone.decode_s = decode_s / static_cast<double>(count);

    std::vector<std::string> bytes;
    for (const auto& text : texts) bytes.push_back(*vorla::download::decode_base64(text));
    const std::string path = (vorla::download::temp_folder() / "download-bench-write-alone").string();
    ::unlink(path.c_str());
    ::close(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    ::sync();  // start from clean page cache, whatever ran before
    const auto start = Clock::now();
    for (std::size_t i = 0; i < count; ++i) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
        const std::string& b = bytes[i % bytes.size()];
        if (fd < 0 || ::write(fd, b.data(), b.size()) != static_cast<ssize_t>(b.size())) std::perror("write alone");
        ::close(fd);
    }
    alone.write_s = seconds_since(start) / static_cast<double>(count);
    ::unlink(path.c_str());
    if (decoded != count * chunk || read != count * texts[0].size()) std::fprintf(stderr, "download_bench: decoding went wrong\n");
    return alone;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t total = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256) * kMiB;
    const std::vector<std::size_t> chunk_sizes = {1 * kMiB, 4 * kMiB};

    auto server = harness::TestServer::start();
    if (!server) {
        std::fprintf(stderr, "download_bench: %s (run it inside tests/harness/world)\n", server.error().c_str());
        return 2;
    }
    (*server)->page(e2e::panel_host(), "/app/brimlet", bench_page());

    std::printf("%llu MiB sent as base64 chunks from the panel page to the shell, in batches of %d calls taking turns\n"
                "with as many calls of the same bodies to an unknown command (the floor); load average %s\n\n",
                static_cast<unsigned long long>(total / kMiB), kBatch, bench::load_average().c_str());
    std::printf("%-14s %9s %9s %7s | %8s %8s %8s | %8s %8s %8s | %9s\n", "chunk", "chunk", "floor", "ratio",
                "chunk", "floor", "shell", "read", "decode", "write", "grow");
    std::printf("%-14s %9s %9s %7s | %8s %8s %8s | %8s %8s %8s | %9s\n", "", "MB/s", "MB/s", "", "ms/call",
                "ms/call", "ms/call", "ms", "ms", "ms", "chunks");
    bool all_met = true;
    std::vector<std::string> verdicts;
    for (auto chunk : chunk_sizes) {
        const Alone alone = measure_alone(chunk, total);
        // The update channel sends a progress event per chunk; the store's sends none.
        for (const char* channel : {"update", "kerrin"}) {
            auto run = run_in_shell(**server, chunk, total, channel);
            if (!run) {
                std::fprintf(stderr, "download_bench: %s\n", run.error().c_str());
                return 1;
            }
            const double mb = static_cast<double>(total) / 1e6;
            const double per_chunk = run->chunk_s / run->calls * 1e3, per_floor = run->floor_s / run->calls * 1e3;
            const double ratio = run->chunk_s / run->floor_s;
            const double chunks_grown = run->growth_mib * kMiB / static_cast<double>(chunk);
            std::printf("%-4zu MiB %-6s %8.1f %9.1f %6.2fx | %8.2f %8.2f %8.2f | %8.2f %8.2f %8.2f | %9.1f\n",
                        chunk / kMiB, channel, mb / run->chunk_s, mb / run->floor_s, ratio, per_chunk, per_floor,
                        per_chunk - per_floor, alone.read_s * 1e3, alone.decode_s * 1e3, alone.write_s * 1e3,
                        chunks_grown);

            const bool speed_met = ratio <= kFloorTarget;
            const bool memory_met = chunks_grown < 8.0;
            all_met = all_met && speed_met && memory_met;
            char line[256];
            std::snprintf(line, sizeof line,
                          "%zu MiB chunks, %s: chunk call %.2fx the floor (target <= %.2fx): %s; "
                          "memory growth %.1f chunks (target < 8): %s",
                          chunk / kMiB, channel, ratio, kFloorTarget, speed_met ? "met" : "NOT met", chunks_grown,
                          memory_met ? "met" : "NOT met");
            verdicts.emplace_back(line);
        }
    }
    std::printf("\n");
    for (const auto& v : verdicts) std::printf("%s\n", v.c_str());
    std::printf("\nchunk: the channel's chunk calls (update: a progress event per chunk; kerrin: none); floor: the same\n"
                "bodies to a name the shell refuses before reading the body; shell: the difference per call. read,\n"
                "decode, write: this process alone on the same texts (the call's arguments read from its body, the\n"
                "base64 decoded over its own text, the bytes appended to a file); grow: the shell's peak memory\n"
                "growth during the transfer.\n");
    return all_met ? 0 : 1;
}
