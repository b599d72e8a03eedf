// What a page call's arguments must read as: nlohmann's own DOM reader with
// the framework's depth limit, and an equality that also tells 1, 1u and 1.0
// apart (nlohmann's == takes them as one). For the unit test and the fuzz target.
#pragma once

#include "ipc_call.h"

#include <cmath>
#include <expected>
#include <string>
#include <string_view>

namespace call_reference {

using shell::json;

inline std::expected<json, std::string> read(std::string_view body) {
    bool too_deep = false;
    json parsed = json::parse(
        body.begin(), body.end(),
        [&too_deep](int depth, json::parse_event_t, json&) {
            if (depth > 512) too_deep = true;
            return !too_deep;
        },
        false);
    if (too_deep) return std::unexpected("invalid call: the arguments nest too deeply");
    if (parsed.is_discarded()) return std::unexpected("invalid call: the arguments are not JSON");
    return parsed;
}

inline bool same(const json& a, const json& b) {
    if (a.type() != b.type() || a.size() != b.size()) return false;
    switch (a.type()) {
        case json::value_t::number_float: {
            const double x = a.get<double>(), y = b.get<double>();
            return x == y && std::signbit(x) == std::signbit(y);
        }
        case json::value_t::array:
            for (std::size_t i = 0; i < a.size(); ++i)
                if (!same(a[i], b[i])) return false;
            return true;
        case json::value_t::object:
            for (auto it = a.begin(), jt = b.begin(); it != a.end(); ++it, ++jt)
                if (it.key() != jt.key() || !same(*it, *jt)) return false;
            return true;
        default: return a == b;
    }
}

}  // namespace call_reference
