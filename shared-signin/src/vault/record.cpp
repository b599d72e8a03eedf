#include "shared_signin/record.h"
#include "shared_signin/store.h"

#include <nlohmann/json.hpp>

namespace shared_signin {
namespace {

bool is_ascii_alnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

bool is_valid_user_id(std::string_view user_id) {
    if (user_id.empty() || user_id.size() > 64) return false;
    for (const char c : user_id) {
        if (!is_ascii_alnum(c) && c != '_' && c != '-') return false;
    }
    return true;
}

bool has_bad_token_char(std::string_view token) {
    for (const char c : token) {
        switch (c) {
        case '+': case '-': case '.': case '/': case '=': case '_': case '~':
            continue;
        default:
            if (!is_ascii_alnum(c)) return true;
        }
    }
    return false;
}

bool is_valid_refresh_token(std::string_view token) {
    return token.size() >= 16 && token.size() <= 4096 && !has_bad_token_char(token);
}

std::optional<SharedRecord> shared_record_new(std::string_view user_id, std::string_view refresh_token) {
    if (!is_valid_user_id(user_id) || !is_valid_refresh_token(refresh_token)) return std::nullopt;
    return SharedRecord{1, std::string(user_id), std::string(refresh_token), now_ms()};
}

std::string shared_record_to_json(const SharedRecord& record) {
    // Written by hand to keep the declared key order; both texts are ASCII that
    // JSON never escapes once the record rules hold, but escape them anyway.
    const auto quoted = [](const std::string& text) {
        return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    return "{\"v\":" + std::to_string(record.v) + ",\"user_id\":" + quoted(record.user_id) +
           ",\"refresh_token\":" + quoted(record.refresh_token) +
           ",\"updated_at\":" + std::to_string(record.updated_at) + "}";
}

}  // namespace shared_signin
