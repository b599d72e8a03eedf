// The sign-in store folder shared by the platform's desktop programs: the
// on/off switch, where the folder lies, the device lock and the sign-out marker.
// Every function is a plain blocking call without hidden state; a held lock
// keeps one thread of its own that renews its file.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace shared_signin {

namespace detail {
struct LockHolding;
}

// Milliseconds since the Unix epoch; 0 means "no sign-out known".
using SignedOutAt = std::int64_t;

inline constexpr std::uint64_t kLockTimeoutSecs = 3;
inline constexpr std::uint32_t kLockTimeoutNanos = 0;
inline constexpr std::chrono::milliseconds kLockPollInterval{40};
inline constexpr std::chrono::seconds kLockStaleAge{20};
// How often a holder renews its lock file's modification time, so that the
// file never looks stale while it is held, however long that is.
inline constexpr std::chrono::seconds kLockRefreshInterval{5};
// "signed-out-at" holds one number; a longer file is no marker and reads as 0.
inline constexpr std::size_t kMaxMarkerBytes = 4096;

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

// The store folder is used only when it is a real folder (no symbolic link in
// its own place), belongs to this user and is writable by nobody else, after
// the lock or the marker writer narrowed it to 0700; otherwise the lock fails
// with an I/O error, the marker reads as 0 and is not written.

// The value of "signed-out-at" in the folder; 0 whenever it cannot be used
// (also when the file is longer than kMaxMarkerBytes).
SignedOutAt read_signed_out_at(const std::filesystem::path& store_dir);

// Parses a marker file's text by the marker rules; 0 when it is not usable.
SignedOutAt parse_signed_out_at(std::string_view text);

// Writes "signed-out-at" in the folder (created when missing). The error is
// the system's text; a marker that was not written tells no other program.
std::expected<void, std::string> write_signed_out_at(const std::filesystem::path& store_dir, SignedOutAt value);

struct LockError {
    enum class Kind { timeout, io };
    Kind kind;
    std::string text;  // the system's description for io; empty for timeout
};

// How long a lock file may go untouched before it is taken as left behind,
// and how often a holder touches its own. Other programs of the platform judge
// by 20 s, so only tests use anything else.
struct DeviceLockTiming {
    std::chrono::nanoseconds stale_age = kLockStaleAge;
    std::chrono::nanoseconds refresh_interval = kLockRefreshInterval;
};

// The guard of a taken device lock. While it holds, a thread of its own keeps
// the lock file's modification time fresh; when it goes, it removes the lock
// file, but only when the file in its place is still the one it created.
class DeviceLock {
public:
    // A guard made from a bare path owns no file: its release removes nothing.
    DeviceLock(std::filesystem::path path, bool held);
    DeviceLock(DeviceLock&& other) noexcept;
    DeviceLock& operator=(DeviceLock&& other) noexcept;
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;
    ~DeviceLock();

    const std::filesystem::path& path() const { return path_; }
    bool held() const { return held_; }

private:
    friend void release_device_lock(DeviceLock& lock);
    friend std::expected<DeviceLock, LockError> acquire_device_lock(const std::filesystem::path& store_dir,
                                                                    std::uint64_t timeout_secs,
                                                                    std::uint32_t timeout_nanos,
                                                                    const DeviceLockTiming& timing);
    DeviceLock(std::filesystem::path path, std::unique_ptr<detail::LockHolding> holding);
    std::filesystem::path path_;
    bool held_ = false;
    std::unique_ptr<detail::LockHolding> holding_;
};

// Takes "device.lock" in the store folder, waiting in 40 ms steps for at most
// the time-out (on the monotonic clock); the first attempt is always made.
std::expected<DeviceLock, LockError> acquire_device_lock(const std::filesystem::path& store_dir,
                                                         std::uint64_t timeout_secs,
                                                         std::uint32_t timeout_nanos);

// The same with another stale age and refresh interval.
std::expected<DeviceLock, LockError> acquire_device_lock(const std::filesystem::path& store_dir,
                                                         std::uint64_t timeout_secs,
                                                         std::uint32_t timeout_nanos,
                                                         const DeviceLockTiming& timing);

// Removes the lock file if this guard holds it; failures are ignored. The
// destructor calls it, so callers normally just end the guard's scope.
void release_device_lock(DeviceLock& lock);

// A lock file whose modification time is more than 20 s (strictly) before
// `now` is stale; one from the future never is.
bool lock_file_is_stale(std::chrono::system_clock::time_point modified,
                        std::chrono::system_clock::time_point now);
// The same for another stale age.
bool lock_file_is_stale(std::chrono::system_clock::time_point modified, std::chrono::system_clock::time_point now,
                        std::chrono::nanoseconds stale_age);

}  // namespace shared_signin
