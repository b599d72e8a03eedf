#include "ipc_call.h"

#include <simdjson.h>

#include <cmath>
#include <cstring>

namespace shell {

static_assert(kCallPadding >= simdjson::SIMDJSON_PADDING);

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


// simdjson's on-demand reader over the padded body, building the same value
// nlohmann's reader builds. Where the two could disagree it gives up, and the
// caller asks nlohmann instead: numbers beyond 64 bits, odd floats and -0
// (simdjson refuses some, nlohmann reads them, and simdjson 3.0 misreads
// mantissas longer than a double's), \u escapes of surrogates
// (simdjson's own check lets some invalid pairs through), documents that are
// not an object or array, and any nesting deeper than a page call needs.
class FastReader {
public:
    // Deep enough for any page call; the depth limit itself is nlohmann's to apply.
    static constexpr int kMaxDepth = 64;

    // `buffer` holds the body's `size` bytes and then zeros, at least the padding.
    FastReader(std::string& buffer, std::size_t size) : body_(buffer), size_(size) {}

    // The arguments, or nothing when nlohmann must decide.
    std::optional<json> read() {
        simdjson::ondemand::parser parser;
        if (parser.allocate(size_, kMaxDepth + 2)) return std::nullopt;
        simdjson::ondemand::document doc;
        if (parser.iterate(body_.data(), size_, body_.size()).get(doc)) return std::nullopt;
        simdjson::ondemand::value root;
        if (doc.get_value().get(root)) return std::nullopt;  // a bare scalar, or not JSON
        json out;
        if (!build(root, out, 0)) return std::nullopt;
        // Anything after the value is not JSON.
        if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS) return std::nullopt;
        if (long_string_) {
            // The body becomes that string: no second copy of a download chunk.
            std::memmove(body_.data(), long_string_->data, long_string_->size);
            body_.resize(long_string_->size);
            *long_string_->place = std::move(body_);
        }
        return out;
    }

private:
    // A string that is most of the body, waiting to take the body over once
    // the reader no longer needs it.
    struct LongString {
        json* place;
        const char* data;
        std::size_t size;
    };

    // `top_member`: `out` is a member of the top-level object, which stays where it is.
    bool build(simdjson::ondemand::value& value, json& out, int depth, bool top_member = false) {
        simdjson::ondemand::json_type type;
        if (value.type().get(type)) return false;
        switch (type) {
            case simdjson::ondemand::json_type::object: return build_object(value, out, depth);
            case simdjson::ondemand::json_type::array: return build_array(value, out, depth);
            case simdjson::ondemand::json_type::string: {
                const std::string_view token = value.raw_json_token();
                const std::string_view text = quoted(token);
                if (text.find('\\') != std::string_view::npos) {
                    if (has_surrogate_escape(text)) return false;
                    std::string_view unescaped;
                    if (value.get_string().get(unescaped)) return false;
                    out = std::string(unescaped);
                    return true;
                }
                simdjson::ondemand::raw_json_string raw;
                if (value.get_raw_json_string().get(raw)) return false;
                if (top_member && text.size() >= size_ / 2) {
                    out = json::string_t();
                    long_string_ = LongString{&out, text.data(), text.size()};
                } else {
                    out = std::string(text);
                }
                return true;
            }
            case simdjson::ondemand::json_type::number: {
                const std::string_view token = value.raw_json_token();
                simdjson::ondemand::number number;
                if (value.get_number().get(number)) return false;
                switch (number.get_number_type()) {
                    case simdjson::ondemand::number_type::signed_integer:
                        // nlohmann keeps a number without a sign unsigned.
                        if (token.front() == '-') out = static_cast<json::number_integer_t>(number.get_int64());
                        else out = static_cast<json::number_unsigned_t>(number.get_int64());
                        return true;
                    case simdjson::ondemand::number_type::unsigned_integer:
                        out = static_cast<json::number_unsigned_t>(number.get_uint64());
                        return true;
                    case simdjson::ondemand::number_type::floating_point_number: {
                        // simdjson 3.0 reads 0 for a long mantissa; a double's own need no more than 17 digits.
                        if (significant_digits(token) > 17) return false;
                        const double d = number.get_double();
                        if (d == 0 && std::signbit(d)) return false;  // "-0" is an integer to nlohmann
                        out = d;
                        return true;
                    }
                }
                return false;
            }
            case simdjson::ondemand::json_type::boolean: {
                bool b;
                if (value.get_bool().get(b)) return false;
                out = b;
                return true;
            }
            case simdjson::ondemand::json_type::null: {
                bool is_null;
                if (value.is_null().get(is_null) || !is_null) return false;
                out = nullptr;
                return true;
            }
        }
        return false;
    }

    bool build_object(simdjson::ondemand::value& value, json& out, int depth) {
        if (depth >= kMaxDepth) return false;
        simdjson::ondemand::object object;
        if (value.get_object().get(object)) return false;
        out = json::object();
        for (auto entry : object) {
            simdjson::ondemand::field field;
            if (std::move(entry).get(field)) return false;
            std::string key;
            const char* raw = field.key().raw();
            const char* end = std::strchr(raw, '"');
            if (std::memchr(raw, '\\', static_cast<std::size_t>(end - raw))) {
                if (has_surrogate_escape(std::string_view(raw, quoted_end(raw) - raw))) return false;
                std::string_view unescaped;
                if (field.unescaped_key().get(unescaped)) return false;
                key = unescaped;
            } else {
                key.assign(raw, end);
            }
            // A repeated key keeps its last value.
            json& member = out[std::move(key)];
            if (long_string_ && long_string_->place == &member) long_string_.reset();
            if (!build(field.value(), member, depth + 1, depth == 0)) return false;
        }
        return true;
    }

    bool build_array(simdjson::ondemand::value& value, json& out, int depth) {
        if (depth >= kMaxDepth) return false;
        simdjson::ondemand::array array;
        if (value.get_array().get(array)) return false;
        out = json::array();
        for (auto entry : array) {
            simdjson::ondemand::value element;
            if (entry.get(element)) return false;
            json item;
            if (!build(element, item, depth + 1)) return false;
            out.push_back(std::move(item));
        }
        return true;
    }

    // The text between the quotes of a string token (which runs on to the
    // next structural character, so white space may follow the quote).
    static std::string_view quoted(std::string_view token) {
        std::size_t end = token.size();
        while (end > 1 && token[end - 1] != '"') --end;
        return token.substr(1, end - 2);
    }
    // The digits of a number's mantissa from its first that is not 0.
    static int significant_digits(std::string_view number) {
        int count = 0;
        for (const char c : number) {
            if (c == 'e' || c == 'E') break;
            if ((c >= '1' && c <= '9') || (c == '0' && count > 0)) ++count;
        }
        return count;
    }
    // The closing quote of a string that begins at `raw`, past its escapes.
    static const char* quoted_end(const char* raw) {
        while (*raw != '"') raw += *raw == '\\' ? 2 : 1;
        return raw;
    }
    static bool has_surrogate_escape(std::string_view text) {
        for (std::size_t i = 0; i + 1 < text.size(); ++i) {
            if (text[i] != '\\') continue;
            if (text[i + 1] == 'u' && i + 3 < text.size() && (text[i + 2] == 'd' || text[i + 2] == 'D') &&
                std::strchr("89abcdefABCDEF", text[i + 3]))
                return true;
            ++i;  // the escaped character
        }
        return false;
    }

    std::string& body_;
    const std::size_t size_;
    std::optional<LongString> long_string_;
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

std::optional<json> read_arguments_simdjson(std::string& padded, std::size_t size) {
    return FastReader(padded, size).read();
}

std::expected<Payload, std::string> call_payload(std::string body, bool bytes) {
    if (bytes) return Payload(std::move(body));
    // simdjson reads past the end: zeros there, so that a document cut short
    // never reads as closed. A body read for a call has room for them already.
    const std::size_t size = body.size();
    body.resize(size + kCallPadding, '\0');
    if (auto fast = read_arguments_simdjson(body, size)) return Payload(std::move(*fast));
    json parsed;
    {
        ArgumentReader reader(parsed);
        const bool ok = json::sax_parse(body.data(), body.data() + size, &reader);
        if (reader.too_deep()) return std::unexpected("invalid call: the arguments nest too deeply");
        if (!ok) return std::unexpected("invalid call: the arguments are not JSON");
    }
    return Payload(std::move(parsed));
}

}  // namespace shell
