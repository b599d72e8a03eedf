// Everything one sign-in operation needs, built afresh for each operation.
#pragma once

#include "shared_signin/http.h"
#include "shared_signin/store.h"
#include "shared_signin/vault.h"

#include <cstdint>
#include <filesystem>

namespace shared_signin {

struct SigninContext {
    std::filesystem::path store_dir;
    VaultIds vault;
    SigninHttpClient http;
    std::uint64_t lock_timeout_secs = kLockTimeoutSecs;
    std::uint32_t lock_timeout_nanos = kLockTimeoutNanos;
};

// signin_store_dir(), vault_ids(), signin_http_client() and the 3 s lock time-out.
SigninContext make_signin_context();
// The same for a store folder the caller already determined.
SigninContext make_signin_context(std::filesystem::path store_dir);

// Takes the device lock with the context's folder and time-out.
std::expected<DeviceLock, LockError> acquire_device_lock(const SigninContext& context);

}  // namespace shared_signin
