// Parsing speed of the URL parser over the kinds of addresses the shell sees.
// Prints the time per URL ("per_url", in seconds with an SI prefix), then
// whether each target is met; exits 1 when one is not.
//
// The targets: the shell parses the caller's origin of every page call and
// the address of every navigation, and a page call's whole round trip costs
// some tens of microseconds (ipc_bench), so an ordinary address must parse in
// a few microseconds at most. A session address carries a ticket of hundreds
// of characters and is parsed once at start-up.
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "url/url.h"

namespace {

std::string ticket()
{
    std::string t;
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    for (int i = 0; i < 600; ++i)
        t += alphabet[(i * 37 + 11) % 64];
    return t;
}

const std::vector<std::string>& plain_addresses()
{
    static const std::vector<std::string> addresses = {
        "https://app.vorla.io/app/brimlet?standalone=1&sv=1.0.0.12",
        "https://app.vorla.io/",
        "https://data.vorla.io/v2/objects/8f14e45fceea167a5a36dedd4bea2543?fields=name,size&limit=50",
        "https://help.vorla.io/articles/getting-started#install",
        "https://example.com/some/deeper/path/./to/../the/resource.html?utm_source=x&utm_medium=y",
        "http://localhost:8080/callback?code=abc123&state=xyz",
        "about:blank",
        "mailto:support@vorla.io",
    };
    return addresses;
}

const std::vector<std::string>& session_addresses()
{
    static const std::vector<std::string> addresses = {
        "https://app.vorla.io/api/sso/session?ticket=" + ticket()
            + "&next=%2Fapp%2Fbrimlet%3Fstandalone%3D1%26sv%3D1.0.0.12",
        "https://app.vorla.io/api/sso/session?ticket=" + ticket().substr(0, 300)
            + "&next=%2Fapp%2Fbrimlet%2Fsettings%23account&lang=de-DE",
    };
    return addresses;
}

const std::vector<std::string>& idn_addresses()
{
    static const std::vector<std::string> addresses = {
        "https://b\xC3\xBC" "cher.example/katalog?q=stra\xC3\x9F" "e",
        "https://\xE4\xBE\x8B\xE3\x81\x88.\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88/\xE3\x83\x91\xE3\x82\xB9",
        "https://xn--bcher-kva.example/",
        "https://\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.\xD1\x80\xD1\x84/",
    };
    return addresses;
}

const std::vector<std::string>& ip_addresses()
{
    static const std::vector<std::string> addresses = {
        "http://[2001:db8::8a2e:370:7334]:8443/status",
        "http://[::ffff:192.168.1.1]/",
        "http://192.168.0.10/admin",
        "http://0x7f.1/",
    };
    return addresses;
}

std::vector<std::string> mixed_addresses()
{
    std::vector<std::string> all;
    for (const auto* set : {&plain_addresses(), &session_addresses(), &idn_addresses(), &ip_addresses()})
        all.insert(all.end(), set->begin(), set->end());
    return all;
}

void parse_all(benchmark::State& state, const std::vector<std::string>& addresses)
{
    for (auto _ : state) {
        for (const auto& address : addresses) {
            auto parsed = url::parse(address);
            benchmark::DoNotOptimize(parsed);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * addresses.size()));
    state.counters["per_url"] = benchmark::Counter(static_cast<double>(addresses.size()),
                                                   benchmark::Counter::kIsIterationInvariantRate
                                                       | benchmark::Counter::kInvert);
}

void BM_ParseMixed(benchmark::State& state) { parse_all(state, mixed_addresses()); }
void BM_ParsePlain(benchmark::State& state) { parse_all(state, plain_addresses()); }
void BM_ParseSession(benchmark::State& state) { parse_all(state, session_addresses()); }
void BM_ParseIdn(benchmark::State& state) { parse_all(state, idn_addresses()); }
void BM_ParseIp(benchmark::State& state) { parse_all(state, ip_addresses()); }

void BM_ParseRelativeToPanel(benchmark::State& state)
{
    auto base = url::parse("https://app.vorla.io/app/brimlet?standalone=1&sv=1.0.0.12");
    const std::vector<std::string> relatives = {"../api/me", "settings#account", "?standalone=0", "/app/other"};
    for (auto _ : state) {
        for (const auto& relative : relatives) {
            auto parsed = url::parse(relative, &*base);
            benchmark::DoNotOptimize(parsed);
        }
    }
    state.counters["per_url"] = benchmark::Counter(static_cast<double>(relatives.size()),
                                                   benchmark::Counter::kIsIterationInvariantRate
                                                       | benchmark::Counter::kInvert);
}

void BM_Href(benchmark::State& state)
{
    auto parsed = url::parse(session_addresses()[0]);
    for (auto _ : state) {
        auto href = parsed->href();
        benchmark::DoNotOptimize(href);
    }
}

}  // namespace

BENCHMARK(BM_ParseMixed);
BENCHMARK(BM_ParsePlain);
BENCHMARK(BM_ParseSession);
BENCHMARK(BM_ParseIdn);
BENCHMARK(BM_ParseIp);
BENCHMARK(BM_ParseRelativeToPanel);
BENCHMARK(BM_Href);

namespace {

// Most microseconds per URL, by benchmark.
const std::map<std::string, double> kTargetMicroseconds = {
    {"BM_ParseMixed", 5.0}, {"BM_ParsePlain", 5.0}, {"BM_ParseIdn", 5.0},
    {"BM_ParseIp", 5.0},    {"BM_ParseRelativeToPanel", 5.0}, {"BM_ParseSession", 20.0},
};

// The console's figures, and each benchmark's time per URL kept aside: the
// median when repetitions give one, else the run itself.
class TargetReporter : public benchmark::ConsoleReporter {
public:
    // Colours only for a terminal, as the library's own main does.
    TargetReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            const auto counter = run.counters.find("per_url");
            if (counter == run.counters.end() || run.error_occurred)
                continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Iteration || median) {
                auto& slot = seconds_per_url[run.run_name.function_name];
                if (median || !slot.second)
                    slot = {counter->second.value, median};
            }
        }
    }
    std::map<std::string, std::pair<double, bool>> seconds_per_url;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    TargetReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    bool all_met = true;
    for (const auto& [name, most_us] : kTargetMicroseconds) {
        const auto measured = reporter.seconds_per_url.find(name);
        if (measured == reporter.seconds_per_url.end()) {
            std::printf("target %s at most %.1f us per URL: not run\n", name.c_str(), most_us);
            continue;
        }
        const double us = measured->second.first * 1e6;
        const bool met = us <= most_us;
        all_met = all_met && met;
        std::printf("target %s at most %.1f us per URL: %.2f us, %s\n", name.c_str(), most_us, us,
                    met ? "met" : "NOT met");
    }
    return all_met ? 0 : 1;
}
