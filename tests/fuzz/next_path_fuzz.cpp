// libFuzzer target: the next path handed to the page. Whatever comes in, the
// path must be local, and the address built from it must stay on the app
// origin when the URL parser (the one browsers follow) reads it.
#include "shared_signin/session.h"
#include "url/url.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const auto app = *url::parse_or_null("https://app.vorla.io/");
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string path = shared_signin::sanitize_next(input);
    const auto fail = [&](const char* what) {
        std::fprintf(stderr, "%s\n  input: %.*s\n  path:  %s\n", what, static_cast<int>(input.size()), input.data(),
                     path.c_str());
        std::abort();
    };
    if (!path.starts_with('/') || path.starts_with("//")) fail("not a local path");
    const auto resolved = url::parse_or_null(path, &app);
    if (resolved && resolved->origin() != app.origin()) fail("leaves the app origin");
    return 0;
}
