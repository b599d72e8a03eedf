// The sign-in log and the stamp of the last sign-out this process has seen.
#pragma once

#include "shared_signin/store.h"

#include <atomic>
#include <string_view>

namespace vorla {

// One line on standard error: "[vorla-signin] ", the message, a line feed.
void signin_log(std::string_view message);

// The sign-out marker value this process last acted on, set as its baseline
// at start, or wrote itself in a sign-out that its own watcher stays out of.
extern std::atomic<shared_signin::SignedOutAt> last_seen_signed_out_at;

// Raises the stamp to `value` unless it is already at or past it; the stamp
// as it was before.
shared_signin::SignedOutAt raise_last_seen(shared_signin::SignedOutAt value);

// Moves the stamp from `from` back to `to`, unless something moved it since.
void lower_last_seen(shared_signin::SignedOutAt from, shared_signin::SignedOutAt to);

// Moves the stamp up to `stamp` when it is newer, in one step: of several
// callers that see the same new marker, only the one that moved it gets true.
bool take_newer_sign_out(shared_signin::SignedOutAt stamp);

}  // namespace vorla
