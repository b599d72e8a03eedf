// libFuzzer target: reading a page call from its request (the command from the
// path, the kind from the query, the arguments from the body, the caller from
// the Origin header). The input is split at its first two NUL bytes.
#include "ipc_call.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const auto take = [&rest] {
        const auto end = rest.find('\0');
        const std::string_view part = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        return part;
    };
    const std::string_view path = take();
    const std::string_view origin = take();
    const std::string_view body = rest;

    const std::optional<std::string> command = shell::call_command(path);
    if (command && command->size() * 2 > path.size()) std::abort();  // two hex digits a byte
    const std::string uri = "shell-ipc://localhost" + std::string(path);
    (void)shell::is_bytes_call(uri);

    const shell::Caller caller = shell::caller_from_origin(origin);
    if (caller.kind == shell::Caller::Kind::Local && origin != shell::kLocalOrigin) std::abort();
    if (caller.host.size() + caller.scheme.size() > origin.size()) std::abort();

    for (const bool bytes : {false, true}) {
        auto payload = shell::call_payload(std::string(body), bytes);
        if (bytes && (!payload || std::get<std::string>(*payload) != body)) std::abort();
        // Accepted arguments must write back out: the answer does the same.
        if (!bytes && payload) (void)std::get<shell::json>(*payload).dump(-1, ' ', false, shell::json::error_handler_t::replace);
    }
    return 0;
}
