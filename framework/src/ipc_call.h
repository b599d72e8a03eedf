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
// Room that a body read for a call keeps free after its end, so that the JSON
// reader can take it as it is.
inline constexpr std::size_t kCallPadding = 64;
// The body as the command's payload: bytes as they came, or JSON arguments.
std::expected<Payload, std::string> call_payload(std::string body, bool bytes);
// The arguments as simdjson reads them, or none wherever its answer could
// differ from nlohmann's, which then decides. `padded` holds the body's `size`
// bytes and at least kCallPadding zeros after them; a string that is most of
// the body may take its buffer over.
std::optional<json> read_arguments_simdjson(std::string& padded, std::size_t size);

}  // namespace shell
