#include "shared_signin/forget.h"
#include "shared_signin/requests.h"

#include <algorithm>
#include <limits>

namespace shared_signin {

const char* forget_error_code(ForgetError error) {
    switch (error) {
    case ForgetError::busy: return "busy";
    case ForgetError::no_vault: return "no-vault";
    case ForgetError::no_marker: return "no-marker";
    }
    return "no-vault";
}

std::expected<SignedOut, ForgetError> forget_shared(SigninContext& context, const BeforeMarker& before_marker) {
    auto lock = acquire_device_lock(context);
    if (!lock) return std::unexpected(ForgetError::busy);

    const auto record = load_shared_record(context);
    if (!record) return std::unexpected(ForgetError::no_vault);

    if (*record) send_logout(context.http, (*record)->refresh_token);

    // A corrupt item goes too: it would only ever read as "no record".
    if (!vault_delete(context.vault)) return std::unexpected(ForgetError::no_vault);

    // Strictly past the old marker, even when it lies in the future or the
    // clock went back. At the top of the range it cannot advance, and a
    // marker that does not advance tells nobody.
    const SignedOutAt old = read_signed_out_at(context.store_dir);
    if (old == std::numeric_limits<SignedOutAt>::max()) return std::unexpected(ForgetError::no_marker);
    const SignedOutAt next = std::max(now_ms(), old + 1);
    if (before_marker) before_marker(next);
    if (!write_signed_out_at(context.store_dir, next)) return std::unexpected(ForgetError::no_marker);
    return SignedOut{record->has_value(), next};
}

}  // namespace shared_signin
