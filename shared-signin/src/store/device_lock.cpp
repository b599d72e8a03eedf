#include "shared_signin/store.h"

#include "fs_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string>
#include <thread>
#include <utility>

namespace shared_signin {
namespace {

using std::chrono::steady_clock;
using std::chrono::system_clock;

steady_clock::duration to_timeout(std::uint64_t secs, std::uint32_t nanos) {
    // A time-out beyond what the clock can count is as good as forever.
    constexpr auto max_secs = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(steady_clock::duration::max()).count() / 2);
    if (secs >= max_secs) return steady_clock::duration::max() / 2;
    return std::chrono::duration_cast<steady_clock::duration>(std::chrono::seconds(secs) +
                                                              std::chrono::nanoseconds(nanos));
}

system_clock::time_point modification_time(const struct stat& st) {
    return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

// True when a stale file is gone and the next attempt may follow at once.
bool remove_if_stale(const std::filesystem::path& lock_path) {
    struct stat st{};
    // Unreadable metadata usually means the holder just released it: not stale.
    if (::stat(lock_path.c_str(), &st) != 0) return false;
    if (!lock_file_is_stale(modification_time(st), system_clock::now())) return false;
    // A file that cannot be removed stays taken: the caller pauses and times out
    // rather than spinning on it.
    return ::unlink(lock_path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace

bool lock_file_is_stale(system_clock::time_point modified, system_clock::time_point now) {
    if (modified > now) return false;
    return now - modified > kLockStaleAge;
}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : path_(std::move(other.path_)), held_(std::exchange(other.held_, false)) {}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
    if (this != &other) {
        release_device_lock(*this);
        path_ = std::move(other.path_);
        held_ = std::exchange(other.held_, false);
    }
    return *this;
}

DeviceLock::~DeviceLock() { release_device_lock(*this); }

void release_device_lock(DeviceLock& lock) {
    if (!lock.held_) return;
    (void)::unlink(lock.path_.c_str());  // a file already taken as stale is gone
    lock.held_ = false;
}

std::expected<DeviceLock, LockError> acquire_device_lock(const std::filesystem::path& store_dir,
                                                         std::uint64_t timeout_secs,
                                                         std::uint32_t timeout_nanos) {
    if (auto made = detail::create_dirs(store_dir); !made) {
        return std::unexpected(LockError{LockError::Kind::io, made.error()});
    }
    (void)::chmod(store_dir.c_str(), 0700);  // best effort: the folder may not be ours

    const auto lock_path = store_dir / "device.lock";
    const auto timeout = to_timeout(timeout_secs, timeout_nanos);
    const auto start = steady_clock::now();

    for (;;) {
        int fd;
        do {
            fd = ::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);

        if (fd >= 0) {
            // The content is informative only; a failed write still holds the lock.
            (void)detail::write_all(fd, std::to_string(::getpid()) + "\n");
            ::close(fd);
            return DeviceLock(lock_path, true);
        }
        if (errno != EEXIST) {
            return std::unexpected(LockError{LockError::Kind::io, detail::errno_text(errno)});
        }
        if (remove_if_stale(lock_path)) continue;
        if (steady_clock::now() - start >= timeout) {
            return std::unexpected(LockError{LockError::Kind::timeout, {}});
        }
        std::this_thread::sleep_for(kLockPollInterval);
    }
}

}  // namespace shared_signin
