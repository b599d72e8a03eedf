// libFuzzer target: reading a page call from its request (the command from the
// path, the kind from the query, the arguments from the body, the caller from
// the Origin header). The input is split at its first two NUL bytes. The
// arguments must be what nlohmann's own reader makes of the body (the same
// value, of the same kinds, or the same error), and so must simdjson's reader
// wherever it answers alone.
#include "call_reference.h"
#include "ipc_call.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

using call_reference::same;
using shell::json;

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

    auto bytes = shell::call_payload(std::string(body), true);
    if (!bytes || std::get<std::string>(*bytes) != body) std::abort();

    const auto expected = call_reference::read(body);
    const auto payload = shell::call_payload(std::string(body), false);
    if (payload.has_value() != expected.has_value()) std::abort();
    if (!payload && payload.error() != expected.error()) std::abort();
    if (payload && !same(std::get<json>(*payload), *expected)) std::abort();
    // Accepted arguments must write back out: the answer does the same.
    if (payload) (void)std::get<json>(*payload).dump(-1, ' ', false, json::error_handler_t::replace);

    std::string padded(body);
    padded.resize(body.size() + shell::kCallPadding, '\0');
    const auto alone = shell::read_arguments_simdjson(padded, body.size());
    if (alone && !(expected && same(*alone, *expected))) std::abort();
    return 0;
}
