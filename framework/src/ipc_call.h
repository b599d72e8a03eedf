// Reading a page call from its request: the command from the path, the kind
// of payload from the query, the arguments from the body, the caller from the
// Origin header. No GTK here, so the fuzz targets can reach it.
#pragma once

#include "framework/app.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

inline constexpr const char* kLocalScheme = "shell";
inline constexpr const char* kLocalOrigin = "shell://localhost";
inline constexpr const char* kIpcScheme = "shell-ipc";

// The command name from the request path: the page API sends it as the hex
// digits of its bytes, so that no name can read as a "." or ".." path
// segment, which the engine would remove on the way. None when not hex.
std::optional<std::string> call_command(std::string_view path);
// True for a call whose body is raw bytes rather than JSON arguments.
bool is_bytes_call(std::string_view uri);
// The caller as the engine names it: the serialised origin of the calling frame.
Caller caller_from_origin(std::string_view origin);
// The body as the command's payload: bytes as they came, or JSON arguments.
std::expected<Payload, std::string> call_payload(std::string body, bool bytes);

}  // namespace shell
