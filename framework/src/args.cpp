// Reading a command's arguments from the page's payload, with the texts the
// page receives when one is missing or of the wrong type.
#include "framework/app.h"

#include <limits>

namespace shell::args {

namespace {

std::string prefix(std::string_view command, std::string_view key) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
}

std::string bytes_payload(std::string_view command, std::string_view key) {
    return prefix(command, key) + "command " + std::string(command) + " expected a value for key " +
           std::string(key) + " but the IPC call used a bytes payload";
}

std::string kind_of(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
        case json::value_t::number_float: return "floating point `" + v.dump() + "`";
        case json::value_t::string: return "string " + v.dump(-1, ' ', false, json::error_handler_t::replace);
        case json::value_t::array: return "a sequence";
        case json::value_t::object: return "a map";
        default: return "a value";
    }
}

std::string type_mismatch(std::string_view command, std::string_view key, const json& v, std::string_view expected) {
    return prefix(command, key) + "invalid type: " + kind_of(v) + ", expected " + std::string(expected);
}

template <class T>
std::expected<T, std::string> convert(json& v, std::string_view command, std::string_view key) {
    if constexpr (std::is_same_v<T, std::string>) {
        if (!v.is_string()) return std::unexpected(type_mismatch(command, key, v, "a string"));
        return std::move(v.get_ref<std::string&>());  // large chunks are moved, not copied
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!v.is_boolean()) return std::unexpected(type_mismatch(command, key, v, "a boolean"));
        return v.get<bool>();
    } else if constexpr (std::is_same_v<T, double> || std::is_same_v<T, float>) {
        if (!v.is_number()) return std::unexpected(type_mismatch(command, key, v, std::is_same_v<T, float> ? "f32" : "f64"));
        return static_cast<T>(v.get<double>());
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        if (v.is_number_unsigned()) return v.get<std::uint64_t>();
        if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
        if (v.is_number_integer()) return std::unexpected(prefix(command, key) + "invalid value: " + kind_of(v) + ", expected u64");
        return std::unexpected(type_mismatch(command, key, v, "u64"));
    } else {
        static_assert(std::is_same_v<T, json>);
        return std::move(v);
    }
}

// The value of `key`, nullptr when the key is absent; an error for a bytes payload.
std::expected<json*, std::string> find(Invoke& call, std::string_view key) {
    auto* value = std::get_if<json>(&call.payload);
    if (!value) return std::unexpected(bytes_payload(call.command, key));
    if (!value->is_object()) return nullptr;
    auto it = value->find(key);
    return it == value->end() ? nullptr : &*it;
}

}  // namespace

std::string missing_key(std::string_view command, std::string_view key) {
    return prefix(command, key) + "command " + std::string(command) + " missing required key " + std::string(key);
}

template <class T>
std::expected<T, std::string> required(Invoke& call, std::string_view key) {
    auto found = find(call, key);
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::unexpected(missing_key(call.command, key));
    return convert<T>(**found, call.command, key);
}

template <class T>
std::expected<std::optional<T>, std::string> optional(Invoke& call, std::string_view key) {
    auto found = find(call, key);
    if (!found) return std::unexpected(found.error());
    if (!*found || (*found)->is_null()) return std::optional<T>{};
    auto v = convert<T>(**found, call.command, key);
    if (!v) return std::unexpected(v.error());
    return std::optional<T>(std::move(*v));
}

#define SHELL_ARG_TYPES(X) X(std::string) X(double) X(float) X(std::uint64_t) X(bool) X(json)
#define SHELL_INSTANTIATE(T)                                                                 \
    template std::expected<T, std::string> required<T>(Invoke&, std::string_view);            \
    template std::expected<std::optional<T>, std::string> optional<T>(Invoke&, std::string_view);
SHELL_ARG_TYPES(SHELL_INSTANTIATE)
#undef SHELL_INSTANTIATE
#undef SHELL_ARG_TYPES

}  // namespace shell::args
