#include "shared_signin/forget.h"
#include "shared_signin/requests.h"

#include <algorithm>
#include <limits>

namespace shared_signin {

const char* forget_error_code(ForgetError error) {
    return error == ForgetError::busy ? "busy" : "no-vault";
}

std::expected<bool, ForgetError> forget_shared(SigninContext& context) {
    auto lock = acquire_device_lock(context);
    if (!lock) return std::unexpected(ForgetError::busy);

    const auto record = load_shared_record(context);
    if (!record) return std::unexpected(ForgetError::no_vault);

    if (*record) send_logout(context.http, (*record)->refresh_token);

    // A corrupt item goes too: it would only ever read as "no record".
    if (!vault_delete(context.vault)) return std::unexpected(ForgetError::no_vault);

    // Strictly past the old marker, even when it lies in the future or the
    // clock went back; at the top of the range it can only stay.
    const SignedOutAt old = read_signed_out_at(context.store_dir);
    const SignedOutAt next = old == std::numeric_limits<SignedOutAt>::max() ? old : old + 1;
    write_signed_out_at(context.store_dir, std::max(now_ms(), next));
    return record->has_value();
}

}  // namespace shared_signin
