// libFuzzer target: parsing the serialisation of a parsed URL must give the same
// serialisation, with and without a base.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "url/url.h"

namespace {

void check_round_trip(const url::Url& parsed, std::string_view input, const char* base)
{
    const std::string href = parsed.href();
    auto reparsed = url::parse_or_null(href);
    if (!reparsed || reparsed->href() != href) {
        std::fprintf(stderr, "round trip broken\n  input: %.*s\n  base:  %s\n  href:  %s\n  again: %s\n",
                     static_cast<int>(input.size()), input.data(), base ? base : "(none)", href.c_str(),
                     reparsed ? reparsed->href().c_str() : "(failure)");
        std::abort();
    }
    // The getters must not trip the sanitizers either.
    (void)parsed.origin();
    (void)parsed.search();
    (void)parsed.hash();
    (void)parsed.pathname();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const char* const base_addresses[] = {
        "https://app.vorla.io/app/brimlet?standalone=1&sv=1.0.0.12",
        "file:///C:/Users/x/",
        "sc://host/a/b",
        "about:blank",
    };
    static const auto bases = [] {
        std::vector<url::Url> parsed;
        for (const char* address : base_addresses)
            parsed.push_back(*url::parse_or_null(address));
        return parsed;
    }();

    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (auto parsed = url::parse_or_null(input))
        check_round_trip(*parsed, input, nullptr);
    // The first byte picks a base for a relative parse of the rest.
    if (size > 0) {
        std::size_t which = data[0] % bases.size();
        if (auto parsed = url::parse_or_null(input.substr(1), &bases[which]))
            check_round_trip(*parsed, input.substr(1), base_addresses[which]);
    }
    return 0;
}
