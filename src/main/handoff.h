// The start-up hand-off: turns the shared record into a signed-in page by a
// refreshed session and a one-time ticket, or says why not.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vorla {

// Why no session address was made.
enum class StartReason : std::uint8_t {
    no_record = 0,
    refused = 1,
    offline = 2,
    busy = 3,
    no_vault = 4,
};

// "no-record", "refused", "offline", "busy" or "no-vault".
const char* start_reason_text(StartReason reason);

// Sets the watcher's baseline from the marker, then, under the device lock,
// refreshes and rotates the shared record and mints a ticket. Logs one line;
// the session address on success.
std::optional<std::string> run_start_handoff(const std::string& start_address);

}  // namespace vorla
