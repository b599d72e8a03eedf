/*
 * Bundles the store folder, vault ids, HTTP client and lock time-outs into one context, so that
 * the device lock is taken in the same folder the context carries.
 */
#include "shared_signin/context.h"

namespace shared_signin {

SigninContext make_signin_context(std::filesystem::path store_dir) {
    return SigninContext{std::move(store_dir), vault_ids(), signin_http_client(), kLockTimeoutSecs,
                         kLockTimeoutNanos};
}

SigninContext make_signin_context() { return make_signin_context(signin_store_dir()); }

std::expected<DeviceLock, LockError> acquire_device_lock(const SigninContext& context) {
    return acquire_device_lock(context.store_dir, context.lock_timeout_secs, context.lock_timeout_nanos);
}

}  // namespace shared_signin
