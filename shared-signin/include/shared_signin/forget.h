// The shared sign-out: ends the session for every desktop program of the
// platform on this device, and the one writer of the sign-out marker.
#pragma once

#include "shared_signin/context.h"

#include <expected>
#include <functional>

namespace shared_signin {

enum class ForgetError {
    busy,       // the device lock was not taken
    no_vault,   // the keyring could not be read, or the item not deleted
    no_marker,  // the record is gone and the server was asked, but the marker
                // could not be advanced: no other program learns of it
};

// "busy", "no-vault" or "no-marker".
const char* forget_error_code(ForgetError error);

struct SignedOut {
    bool had_record = false;  // a valid record was present and is gone
    SignedOutAt marker = 0;   // the value written to "signed-out-at"
};

// Told the marker value just before it is written, still under the lock, so
// that a program can take its own sign-out as seen before any reader of the
// marker can see it.
using BeforeMarker = std::function<void(SignedOutAt)>;

// Under the device lock: loads the record, asks the server to end the session
// everywhere when there was one, deletes the item, and advances the marker to
// max(now, old + 1).
std::expected<SignedOut, ForgetError> forget_shared(SigninContext& context, const BeforeMarker& before_marker = {});

}  // namespace shared_signin
