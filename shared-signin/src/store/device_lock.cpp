// The device lock. The file contract is shared with the platform's other
// programs: "device.lock" made by exclusive create, the creator's pid inside,
// stale when its modification time is more than 20 s old. On our side a holder
// keeps its file fresh, a release removes only the file its guard created, and
// breaking a stale lock removes only the file that was judged stale.
#include "shared_signin/store.h"

#include "fs_util.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace shared_signin {

namespace detail {

struct LockHolding {
    UniqueFd dir;   // the store folder, checked once when the lock was taken
    UniqueFd file;  // the lock file this guard created
    dev_t dev = 0;
    ino_t ino = 0;

    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread refresher;

    LockHolding() = default;
    LockHolding(const LockHolding&) = delete;
    LockHolding& operator=(const LockHolding&) = delete;
    ~LockHolding() { stop_refreshing(); }

    void stop_refreshing() {
        if (!refresher.joinable()) return;
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        refresher.join();
    }
};

}  // namespace detail

namespace {

using detail::LockHolding;
using detail::UniqueFd;
using std::chrono::steady_clock;
using std::chrono::system_clock;

constexpr const char* kLockName = "device.lock";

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

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool same_mtime(const struct stat& a, const struct stat& b) {
    return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

bool stat_at(int dir, const char* name, struct stat& st) {
    return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Serialises the breaking of stale locks, and releases, between the guards
// of every process that uses this library: flock on the store folder, which
// dies with its holder, so it can never be left behind. Other programs do not
// take it; the checks under it stand on their own against them.
class FolderFlock {
public:
    // Never waits: a breaker holds it for a few system calls only.
    explicit FolderFlock(int dir) : dir_(dir) {
        for (;;) {
            if (::flock(dir_, LOCK_EX | LOCK_NB) == 0) {
                state_ = State::held;
                return;
            }
            if (errno == EINTR) continue;
            // A file system without flock leaves only the checks.
            state_ = errno == EWOULDBLOCK ? State::busy : State::unsupported;
            return;
        }
    }
    FolderFlock(const FolderFlock&) = delete;
    FolderFlock& operator=(const FolderFlock&) = delete;
    ~FolderFlock() {
        if (state_ == State::held) (void)::flock(dir_, LOCK_UN);
    }
    bool busy() const { return state_ == State::busy; }

private:
    enum class State { held, busy, unsupported };
    int dir_;
    State state_ = State::unsupported;
};

// A name in the store folder that no other breaker uses at the same time.
std::string breaking_name() {
    static std::atomic<unsigned> counter{0};
    return ".device.lock.stale-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

// Puts a file moved away by mistake back in the lock's place, unless a new
// lock file stands there by now.
void put_back(int dir, const std::string& moved) {
    if (::renameat2(dir, moved.c_str(), dir, kLockName, RENAME_NOREPLACE) == 0) return;
    if (errno == EINVAL || errno == ENOSYS) {
        // No RENAME_NOREPLACE here: a hard link is created only where no name is.
        if (::linkat(dir, moved.c_str(), dir, kLockName, 0) == 0) {
            (void)::unlinkat(dir, moved.c_str(), 0);
            return;
        }
    }
    // Someone took the free place: the moved file is no lock any more.
    (void)::unlinkat(dir, moved.c_str(), 0);
}

// True when a stale lock file is gone and the next attempt may follow at once.
bool break_if_stale(int dir, std::chrono::nanoseconds stale_age) {
    struct stat judged{};
    // Unreadable metadata usually means the holder just released it: not stale.
    if (!stat_at(dir, kLockName, judged)) return false;
    if (!lock_file_is_stale(modification_time(judged), system_clock::now(), stale_age)) return false;
    // Something that cannot be removed as a file stays taken: the caller
    // pauses and times out rather than spinning on it.
    if (!S_ISREG(judged.st_mode)) return false;

    const FolderFlock serialised(dir);
    if (serialised.busy()) return false;  // another guard is at it: look again after the pause
    // Judged again under the flock: another breaker may have been quicker.
    if (!stat_at(dir, kLockName, judged)) return false;
    if (!S_ISREG(judged.st_mode) ||
        !lock_file_is_stale(modification_time(judged), system_clock::now(), stale_age)) {
        return false;
    }

    // Removing by path could remove a new lock that replaced the judged file
    // in the meantime; a file moved aside can be checked before it goes.
    const std::string moved_name = breaking_name();
    if (::renameat(dir, kLockName, dir, moved_name.c_str()) != 0) return errno == ENOENT;
    struct stat moved{};
    if (stat_at(dir, moved_name.c_str(), moved) && same_file(moved, judged) && same_mtime(moved, judged)) {
        if (::unlinkat(dir, moved_name.c_str(), 0) == 0) return true;
    }
    put_back(dir, moved_name);
    return false;
}

void refresh_loop(LockHolding* holding, std::chrono::nanoseconds interval) {
    std::unique_lock lock(holding->mutex);
    while (!holding->wake.wait_for(lock, interval, [&] { return holding->stopping; })) {
        (void)::futimens(holding->file.get(), nullptr);  // a failure leaves the last stamp
    }
}

// Removes the lock file if it is still the one this holding created.
void remove_own_file(LockHolding& holding) {
    // A breaker of ours holds the flock for microseconds; a few tries are
    // plenty, and a stuck one must not stall the release.
    for (int attempt = 0;; ++attempt) {
        const FolderFlock serialised(holding.dir.get());
        if (serialised.busy() && attempt < 50) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        struct stat current{};
        if (stat_at(holding.dir.get(), kLockName, current) && current.st_dev == holding.dev &&
            current.st_ino == holding.ino) {
            // Between this check and the unlink only a program that does not
            // take the flock could replace the file, and only one that judged
            // it stale, which the refresher prevents.
            (void)::unlinkat(holding.dir.get(), kLockName, 0);
        }
        return;
    }
}

}  // namespace

bool lock_file_is_stale(system_clock::time_point modified, system_clock::time_point now,
                        std::chrono::nanoseconds stale_age) {
    if (modified > now) return false;
    return now - modified > stale_age;
}

bool lock_file_is_stale(system_clock::time_point modified, system_clock::time_point now) {
    return lock_file_is_stale(modified, now, kLockStaleAge);
}

DeviceLock::DeviceLock(std::filesystem::path path, bool held) : path_(std::move(path)), held_(held) {}

DeviceLock::DeviceLock(std::filesystem::path path, std::unique_ptr<detail::LockHolding> holding)
    : path_(std::move(path)), held_(true), holding_(std::move(holding)) {}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : path_(std::move(other.path_)),
      held_(std::exchange(other.held_, false)),
      holding_(std::move(other.holding_)) {}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
    if (this != &other) {
        release_device_lock(*this);
        path_ = std::move(other.path_);
        held_ = std::exchange(other.held_, false);
        holding_ = std::move(other.holding_);
    }
    return *this;
}

DeviceLock::~DeviceLock() { release_device_lock(*this); }

void release_device_lock(DeviceLock& lock) {
    if (!lock.held_) return;
    lock.held_ = false;
    if (!lock.holding_) return;
    lock.holding_->stop_refreshing();
    remove_own_file(*lock.holding_);
    lock.holding_.reset();
}

std::expected<DeviceLock, LockError> acquire_device_lock(const std::filesystem::path& store_dir,
                                                         std::uint64_t timeout_secs, std::uint32_t timeout_nanos) {
    return acquire_device_lock(store_dir, timeout_secs, timeout_nanos, DeviceLockTiming{});
}

std::expected<DeviceLock, LockError> acquire_device_lock(const std::filesystem::path& store_dir,
                                                         std::uint64_t timeout_secs, std::uint32_t timeout_nanos,
                                                         const DeviceLockTiming& timing) {
    const auto io_error = [](std::string text) { return std::unexpected(LockError{LockError::Kind::io, std::move(text)}); };
    if (auto made = detail::create_dirs(store_dir); !made) return io_error(made.error());
    auto dir = detail::open_store_dir(store_dir, /*narrow=*/true);
    if (!dir) return io_error(dir.error());

    auto holding = std::make_unique<LockHolding>();
    holding->dir = std::move(*dir);
    const int dir_fd = holding->dir.get();
    auto lock_path = store_dir / kLockName;
    const std::string pid_line = std::to_string(::getpid()) + "\n";

    const auto timeout = to_timeout(timeout_secs, timeout_nanos);
    const auto refresh_interval = std::max<std::chrono::nanoseconds>(timing.refresh_interval, std::chrono::milliseconds(1));
    const auto start = steady_clock::now();

    for (;;) {
        int fd;
        do {
            fd = ::openat(dir_fd, kLockName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);

        if (fd >= 0) {
            holding->file = UniqueFd(fd);
            // The content is informative only; a failed write still holds the lock.
            (void)detail::write_all(fd, pid_line);
            struct stat own{};
            if (::fstat(fd, &own) != 0) {
                const int error = errno;
                (void)::unlinkat(dir_fd, kLockName, 0);  // just made, not yet anyone else's
                return io_error(detail::os_error_text(error));
            }
            holding->dev = own.st_dev;
            holding->ino = own.st_ino;
            try {
                holding->refresher = std::thread(refresh_loop, holding.get(), refresh_interval);
            } catch (const std::system_error& error) {
                // Unrefreshed, the lock would look stale to others after 20 s.
                remove_own_file(*holding);
                return io_error(detail::os_error_text(error.code().value()));
            }
            return DeviceLock(std::move(lock_path), std::move(holding));
        }
        if (const int error = errno; error != EEXIST) return io_error(detail::os_error_text(error));
        if (break_if_stale(dir_fd, timing.stale_age)) continue;
        if (steady_clock::now() - start >= timeout) {
            return std::unexpected(LockError{LockError::Kind::timeout, {}});
        }
        std::this_thread::sleep_for(kLockPollInterval);
    }
}

}  // namespace shared_signin
