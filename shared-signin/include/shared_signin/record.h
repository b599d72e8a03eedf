// The shared sign-in record kept in the desktop keyring, its rules and its
// JSON text. The JSON form is read by the platform's other programs too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shared_signin {

struct SharedRecord {
    std::uint8_t v = 1;
    std::string user_id;
    std::string refresh_token;
    std::int64_t updated_at = 0;  // ms since the epoch; 0 when a stored record lacks it
};

// 1 to 64 bytes of ASCII letters, digits, "_" and "-".
bool is_valid_user_id(std::string_view user_id);

// True when some byte lies outside ASCII letters, digits and "+-./=_~".
bool has_bad_token_char(std::string_view token);

// 16 to 4096 bytes, none of them a bad token character.
bool is_valid_refresh_token(std::string_view token);

// A record with v 1 stamped now; none when either text breaks its rule.
std::optional<SharedRecord> shared_record_new(std::string_view user_id, std::string_view refresh_token);

// Compact JSON with the keys in field order.
std::string shared_record_to_json(const SharedRecord& record);

// The strict reader of a stored secret: an object or a 3-4 element array, with
// white space only around it. None for anything that is not a valid v1 record.
std::optional<SharedRecord> shared_record_from_json(std::string_view text);

}  // namespace shared_signin
