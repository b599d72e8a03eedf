#include "ipc_call.h"

namespace shell {

namespace {

// Writing JSON back out recurses, so a page may not nest without end.
constexpr int kMaxArgumentDepth = 512;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> call_command(std::string_view path) {
    if (path.starts_with('/')) path.remove_prefix(1);
    if (path.size() % 2 != 0) return std::nullopt;
    std::string name;
    name.reserve(path.size() / 2);
    for (std::size_t i = 0; i < path.size(); i += 2) {
        const int high = hex_value(path[i]), low = hex_value(path[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        name.push_back(static_cast<char>(high * 16 + low));
    }
    return name;
}

bool is_bytes_call(std::string_view uri) { return uri.ends_with("?p=bytes"); }

Caller caller_from_origin(std::string_view origin) {
    Caller caller;
    if (origin == kLocalOrigin) {
        caller.kind = Caller::Kind::Local;
        return caller;
    }
    caller.kind = Caller::Kind::Remote;
    auto sep = origin.find("://");
    if (sep == std::string_view::npos) return caller;  // "null" and the like match no grant
    caller.scheme = origin.substr(0, sep);
    std::string_view host = origin.substr(sep + 3);
    if (host.starts_with('[')) {
        host = host.substr(0, host.find(']') + 1);
    } else if (auto colon = host.find(':'); colon != std::string_view::npos) {
        host = host.substr(0, colon);
    }
    caller.host = host;
    return caller;
}

std::expected<Payload, std::string> call_payload(std::string body, bool bytes) {
    if (bytes) return Payload(std::move(body));
    bool too_deep = false;
    json parsed = json::parse(
        body,
        [&too_deep](int depth, json::parse_event_t, json&) {
            if (depth > kMaxArgumentDepth) too_deep = true;
            return !too_deep;
        },
        false);
    if (too_deep) return std::unexpected("invalid call: the arguments nest too deeply");
    if (parsed.is_discarded()) return std::unexpected("invalid call: the arguments are not JSON");
    return Payload(std::move(parsed));
}

}  // namespace shell
