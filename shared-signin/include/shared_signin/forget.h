// The shared sign-out: ends the session for every desktop program of the
// platform on this device, and the one writer of the sign-out marker.
#pragma once

#include "shared_signin/context.h"

#include <expected>

namespace shared_signin {

enum class ForgetError {
    busy,      // the device lock was not taken
    no_vault,  // the keyring could not be read, or the item not deleted
};

// "busy" or "no-vault".
const char* forget_error_code(ForgetError error);

// Under the device lock: loads the record, asks the server to end the session
// everywhere when there was one, deletes the item, and advances the marker to
// max(now, old + 1). True when a valid record was present.
std::expected<bool, ForgetError> forget_shared(SigninContext& context);

}  // namespace shared_signin
