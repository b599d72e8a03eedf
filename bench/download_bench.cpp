// A large update sent from the panel page to the real shell in base64
// chunks, beside its parts alone in this process: decoding the chunks,
// parsing the call's JSON, and writing the same bytes to the same folder the
// way the shell does (open, append, close per chunk). Also the shell's peak
// memory growth during the transfer.
//
// Needs the test world for its page host and the shell binary:
//   tests/harness/world -- build/bench/download_bench [MiB]
// Targets: end to end within 3x of writing alone; memory growth under 8 chunks.
// Each transfer runs in a fresh shell, so none inherits another's heap.
#include "download/download.h"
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
  if (run.mode !== 'answer') {
    // The first progress event sets up the engine's script evaluation once
    // (some MiB); that is start-up, not transfer.
    await invoke('vorla_' + run.mode + '_begin', {filename: 'warm-up.AppImage'});
    await invoke('vorla_' + run.mode + '_chunk', {data: ''});
    await sleep(500);
  }
  await report('ready', null);
  await gate('start');
  const start = performance.now();
  let received = 0;
  if (run.mode !== 'answer') {
    await invoke('vorla_' + run.mode + '_begin', {filename: 'bench.AppImage', total: run.total});
    for (let i = 0; received < run.total; i++) received = await invoke('vorla_' + run.mode + '_chunk', {data: chunks[i % chunks.length]});
  } else {
    // The same calls to a framework command that only answers: the page, the
    // engine's IPC and the framework's JSON parse, without decoding or writing.
    for (let i = 0; received < run.total; i++, received += run.chunk) await invoke('shell:app|name', {data: chunks[i % chunks.length]});
  }
  await report('done', {ms: performance.now() - start, received: received});
})().catch((e) => report('page-error', String(e)));
)");
}

struct Run {
    double seconds = 0;
    double growth_mib = 0;
};

// One transfer in a shell of its own, so no run inherits another's heap.
std::expected<Run, std::string> run_in_shell(harness::TestServer& server, std::size_t chunk, std::uint64_t total,
                                             const char* mode) {
    server.clear_log();
    server.route("GET", "/go-start", harness::Reply{404, ""});
    server.route("GET", "/plan", harness::Reply{200, json{{"chunk", chunk}, {"total", total}, {"mode", mode}}.dump()});
    auto shell = e2e::ShellProcess::start({}, {{"VORLA_SHARED_SIGNIN", "0"}});
    if (!shell) return std::unexpected("the shell did not start");
    if (!e2e::wait_report(server, "ready", std::chrono::seconds(120))) {
        return std::unexpected("the page did not get ready; shell stderr:\n" + shell->stderr_text());
    }
    const long rss_before = status_kb(shell->pid(), "VmRSS:");
    if (!reset_peak(shell->pid())) std::fprintf(stderr, "download_bench: cannot reset the peak (clear_refs)\n");
    server.route("GET", "/go-start", harness::Reply{200, "{}"});
    auto done = e2e::wait_report(server, "done", std::chrono::seconds(600));
    if (!done) return std::unexpected("the transfer did not finish; shell stderr:\n" + shell->stderr_text());
    const long peak = status_kb(shell->pid(), "VmHWM:");
    if ((*done)["received"].get<std::uint64_t>() != total) return std::unexpected("a short transfer");
    return Run{(*done)["ms"].get<double>() / 1000.0, static_cast<double>(peak - rss_before) / 1024.0};
}

struct Alone {
    double decode_s = 0, parse_s = 0, write_s = 0;
};

// The shell's own steps on the same chunk texts, one after the other.
Alone measure_alone(std::size_t chunk, std::uint64_t total) {
    std::vector<std::string> texts, calls;
    for (int k = 0; k < kDistinctChunks; ++k) {
        texts.push_back(base64(random_bytes(chunk, 100 + k)));
        calls.push_back(R"({"data":")" + texts.back() + "\"}");
    }
    const std::size_t count = total / chunk;
    Alone alone;

    auto start = Clock::now();
    std::size_t decoded = 0;
    for (std::size_t i = 0; i < count; ++i) decoded += vorla::download::decode_base64(texts[i % texts.size()])->size();
    alone.decode_s = seconds_since(start);

    start = Clock::now();
    std::size_t parsed = 0;
    for (std::size_t i = 0; i < count; ++i) parsed += json::parse(calls[i % calls.size()])["data"].get_ref<const std::string&>().size();
    alone.parse_s = seconds_since(start);

    std::vector<std::string> bytes;
    for (const auto& text : texts) bytes.push_back(*vorla::download::decode_base64(text));
    const std::string path = (vorla::download::temp_folder() / "download-bench-write-alone").string();
    ::unlink(path.c_str());
    ::close(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    ::sync();  // start from clean page cache, whatever ran before
    start = Clock::now();
    for (std::size_t i = 0; i < count; ++i) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
        const std::string& b = bytes[i % bytes.size()];
        if (fd < 0 || ::write(fd, b.data(), b.size()) != static_cast<ssize_t>(b.size())) std::perror("write alone");
        ::close(fd);
    }
    alone.write_s = seconds_since(start);
    ::unlink(path.c_str());
    if (decoded != count * chunk || parsed == 0) std::fprintf(stderr, "download_bench: decoding went wrong\n");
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

    std::printf("%llu MiB sent as base64 chunks from the panel page to the shell (MB/s of file bytes)\n\n",
                static_cast<unsigned long long>(total / kMiB));
    std::printf("%-14s %9s %9s %9s %9s %9s %8s %8s %8s %8s %10s %10s\n", "chunk", "e2e", "answer", "decode", "parse",
                "write", "e2e/wr", "ans/e2e", "par/e2e", "dec/e2e", "e2e grow", "ans grow");
    bool all_met = true;
    std::vector<std::string> verdicts;
    for (auto chunk : chunk_sizes) {
        auto answer = run_in_shell(**server, chunk, total, "answer");
        if (!answer) {
            std::fprintf(stderr, "download_bench: %s\n", answer.error().c_str());
            return 1;
        }
        const Alone alone = measure_alone(chunk, total);
        const double mb = static_cast<double>(total) / 1e6;
        // The update channel sends a progress event per chunk; the store's sends none.
        for (const char* channel : {"update", "kerrin"}) {
            auto chunks = run_in_shell(**server, chunk, total, channel);
            if (!chunks) {
                std::fprintf(stderr, "download_bench: %s\n", chunks.error().c_str());
                return 1;
            }
            std::printf("%-4zu MiB %-6s %8.1f %9.1f %9.1f %9.1f %9.1f %8.2f %8.2f %8.2f %8.2f %6.1f MiB %6.1f MiB\n",
                        chunk / kMiB, channel, mb / chunks->seconds, mb / answer->seconds, mb / alone.decode_s,
                        mb / alone.parse_s, mb / alone.write_s, chunks->seconds / alone.write_s,
                        answer->seconds / chunks->seconds, alone.parse_s / chunks->seconds,
                        alone.decode_s / chunks->seconds, chunks->growth_mib, answer->growth_mib);

            const bool speed_met = chunks->seconds <= 3.0 * alone.write_s;
            const double chunks_grown = chunks->growth_mib * kMiB / static_cast<double>(chunk);
            const bool memory_met = chunks_grown < 8.0;
            all_met = all_met && speed_met && memory_met;
            char line[256];
            std::snprintf(line, sizeof line,
                          "%zu MiB chunks, %s: end to end %.2fx writing alone (target <= 3x): %s; "
                          "memory growth %.1f chunks (target < 8): %s",
                          chunk / kMiB, channel, chunks->seconds / alone.write_s, speed_met ? "met" : "NOT met",
                          chunks_grown, memory_met ? "met" : "NOT met");
            verdicts.emplace_back(line);
        }
    }
    std::printf("\n");
    for (const auto& v : verdicts) std::printf("%s\n", v.c_str());
    std::printf("\ne2e: begin and chunks through the shell (update: a progress event per chunk; kerrin: none); answer: the same calls to a framework command that only\n"
                "answers (the page, the engine's IPC, the framework's JSON parse); decode, parse, write: this process\n"
                "alone on the same texts and bytes; grow: the shell's peak memory growth during the transfer.\n");
    return all_met ? 0 : 1;
}
