// libFuzzer target: the strict reader of a stored record. Whatever it accepts
// must be a valid v1 record that writes back out and reads back the same.
#include "shared_signin/record.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto record = shared_signin::shared_record_from_json(text);
    if (!record) return 0;
    if (record->v != 1 || !shared_signin::is_valid_user_id(record->user_id) ||
        !shared_signin::is_valid_refresh_token(record->refresh_token)) {
        std::fprintf(stderr, "accepted a record that breaks its rules\n");
        std::abort();
    }
    const std::string written = shared_signin::shared_record_to_json(*record);
    const auto again = shared_signin::shared_record_from_json(written);
    if (!again || again->user_id != record->user_id || again->refresh_token != record->refresh_token ||
        again->updated_at != record->updated_at || again->v != record->v) {
        std::fprintf(stderr, "record does not read back: %s\n", written.c_str());
        std::abort();
    }
    return 0;
}
