// libFuzzer target: the installer-name rule. An accepted name is something a
// file can be created as inside the download folder: 1 to 128 bytes of
// letters, digits, '.', '_' and '-', no dot at either end (so never "." or
// ".."), no separator; and the rule leaves its own result as it is.
#include "download/download.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto name = vorla::download::check_installer_name(input);
    if (!name) {
        if (name.error() != "bad installer name" && name.error() != "unsupported installer kind") {
            std::fprintf(stderr, "rejects with another text: %s\n", name.error().c_str());
            std::abort();
        }
        return 0;
    }
    const auto fail = [&](const char* what) {
        std::fprintf(stderr, "%s\n  input: %.*s\n  name:  %s\n", what, static_cast<int>(input.size()), input.data(),
                     name->c_str());
        std::abort();
    };
    if (name->empty() || name->size() > 128) fail("length outside 1..128");
    for (const char c : *name) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                             c == '_' || c == '-';
        if (!allowed) fail("a byte outside [A-Za-z0-9._-]");
    }
    if (name->find('/') != std::string::npos) fail("contains '/'");
    if (name->front() == '.' || name->back() == '.') fail("a dot at one end");
    const auto again = vorla::download::check_installer_name(*name);
    if (!again || *again != *name) fail("the rule changes its own result");
    return 0;
}
