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

// Builds the arguments as nlohmann's own reader would, but moves each string
// out of the reader instead of copying it (a chunk of a download is one long
// string), and stops at the first value nested too deeply.
class ArgumentReader {
public:
    explicit ArgumentReader(json& root) : root_(root) {}
    bool too_deep() const { return too_deep_; }

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(json::number_integer_t v) { return put(v); }
    bool number_unsigned(json::number_unsigned_t v) { return put(v); }
    bool number_float(json::number_float_t v, const json::string_t&) { return put(v); }
    bool string(json::string_t& v) { return put(std::move(v)); }
    bool binary(json::binary_t& v) { return put(json::binary(std::move(v))); }
    bool start_object(std::size_t) { return open(json::value_t::object); }
    bool start_array(std::size_t) { return open(json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(json::string_t& k) {
        if (!room()) return false;
        // A repeated key keeps its last value, as nlohmann's reader does.
        member_ = &(*open_.back())[std::move(k)];
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    // Depth counts the containers around a value, as nlohmann's callback does.
    bool room() {
        if (open_.size() > static_cast<std::size_t>(kMaxArgumentDepth)) too_deep_ = true;
        return !too_deep_;
    }
    // The place of the next value: the root, the end of an array, or the
    // member of the last key.
    json* place(json value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        json& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        *member_ = std::move(value);
        return member_;
    }
    bool put(json value) {
        if (!room()) return false;
        place(std::move(value));
        return true;
    }
    bool open(json::value_t type) {
        if (!room()) return false;
        // Only the innermost open container grows, so these stay valid.
        open_.push_back(place(json(type)));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    json& root_;
    std::vector<json*> open_;
    json* member_ = nullptr;
    bool too_deep_ = false;
};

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
    json parsed;
    {
        ArgumentReader reader(parsed);
        const bool ok = json::sax_parse(body.data(), body.data() + body.size(), &reader);
        if (reader.too_deep()) return std::unexpected("invalid call: the arguments nest too deeply");
        if (!ok) return std::unexpected("invalid call: the arguments are not JSON");
    }
    return Payload(std::move(parsed));
}

}  // namespace shell
