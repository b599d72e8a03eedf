// The sign-in log and the stamp of the last sign-out this process has seen.
#pragma once

#include "shared_signin/store.h"

#include <atomic>
#include <string_view>

namespace vorla {

// One line on standard error: "[vorla-signin] ", the message, a line feed.
void signin_log(std::string_view message);

// The sign-out marker value this process last acted on or set as its
// baseline; written only by swaps.
extern std::atomic<shared_signin::SignedOutAt> last_seen_signed_out_at;

}  // namespace vorla
