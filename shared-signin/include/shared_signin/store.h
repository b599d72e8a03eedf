// The sign-in store folder shared by the platform's desktop programs: the
// on/off switch, where the folder lies, the device lock and the sign-out marker.
// Every function is a plain blocking call without hidden state.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace shared_signin {

// Milliseconds since the Unix epoch; 0 means "no sign-out known".
using SignedOutAt = std::int64_t;

inline constexpr std::uint64_t kLockTimeoutSecs = 3;
inline constexpr std::uint32_t kLockTimeoutNanos = 0;
inline constexpr std::chrono::milliseconds kLockPollInterval{40};
inline constexpr std::chrono::seconds kLockStaleAge{20};

// False only when VORLA_SHARED_SIGNIN, trimmed of white space, is exactly "0".
bool shared_signin_enabled();

// VORLA_SIGNIN_DIR when set and not empty; otherwise
// ($XDG_RUNTIME_DIR or $TMPDIR or /tmp)/vorla-signin-<hash of $HOME>.
std::filesystem::path signin_store_dir();

// The folder name derived from the home folder's name: "vorla-signin-" and the
// low 32 bits of its 64-bit FNV-1a hash as eight lower-case hex digits.
std::string signin_store_dir_name(std::string_view home_utf8);

// Wall-clock milliseconds since the epoch, 0 before it.
SignedOutAt now_ms();

// The value of "signed-out-at" in the folder; 0 whenever it cannot be used.
SignedOutAt read_signed_out_at(const std::filesystem::path& store_dir);

// Parses a marker file's text by the marker rules; 0 when it is not usable.
SignedOutAt parse_signed_out_at(std::string_view text);

// Writes "signed-out-at" in the folder (created when missing). Best effort:
// every failure is ignored, as readers treat a bad marker as 0 anyway.
void write_signed_out_at(const std::filesystem::path& store_dir, SignedOutAt value);

struct LockError {
    enum class Kind { timeout, io };
    Kind kind;
    std::string text;  // the system's description for io; empty for timeout
};

// The guard of a taken device lock; removes the lock file when it goes.
class DeviceLock {
public:
    DeviceLock(std::filesystem::path path, bool held) : path_(std::move(path)), held_(held) {}
    DeviceLock(DeviceLock&& other) noexcept;
    DeviceLock& operator=(DeviceLock&& other) noexcept;
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;
    ~DeviceLock();

    const std::filesystem::path& path() const { return path_; }
    bool held() const { return held_; }

private:
    friend void release_device_lock(DeviceLock& lock);
    std::filesystem::path path_;
    bool held_ = false;
};

// Takes "device.lock" in the store folder, waiting in 40 ms steps for at most
// the time-out (on the monotonic clock); the first attempt is always made.
std::expected<DeviceLock, LockError> acquire_device_lock(const std::filesystem::path& store_dir,
                                                         std::uint64_t timeout_secs,
                                                         std::uint32_t timeout_nanos);

// Removes the lock file if this guard holds it; failures are ignored. The
// destructor calls it, so callers normally just end the guard's scope.
void release_device_lock(DeviceLock& lock);

// A lock file whose modification time is more than 20 s (strictly) before
// `now` is stale; one from the future never is.
bool lock_file_is_stale(std::chrono::system_clock::time_point modified,
                        std::chrono::system_clock::time_point now);

}  // namespace shared_signin
