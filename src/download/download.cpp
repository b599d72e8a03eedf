#include "download/download.h"

#include "process/process.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>

namespace vorla::download {

using shell::os_error_text;

LockedSlot::Guard::Guard(std::unique_lock<std::mutex> lock, DownloadSlot* slot, std::atomic<bool>* poisoned)
    : lock_(std::move(lock)), slot_(slot), poisoned_(poisoned), exceptions_(std::uncaught_exceptions()) {}

LockedSlot::Guard::Guard(Guard&& other) noexcept
    : lock_(std::move(other.lock_)), slot_(other.slot_), poisoned_(other.poisoned_), exceptions_(other.exceptions_) {
    other.poisoned_ = nullptr;
}

LockedSlot::Guard::~Guard() {
    // Left half-way by an exception: the slot may no longer tell the truth.
    if (poisoned_ && std::uncaught_exceptions() > exceptions_) poisoned_->store(true);
}

std::expected<LockedSlot::Guard, std::string> LockedSlot::lock() {
    std::unique_lock lock(mutex_);
    if (poisoned_.load()) return std::unexpected(std::string(kStatePoisoned));
    return Guard(std::move(lock), &slot_, &poisoned_);
}

std::filesystem::path temp_folder() {
    const char* tmpdir = std::getenv("TMPDIR");
    // An empty TMPDIR is no folder at all, as with HOME.
    return tmpdir && *tmpdir ? std::filesystem::path(tmpdir) : std::filesystem::path("/tmp");
}

std::string path_text(const std::filesystem::path& path) {
    const std::string& bytes = path.native();
    gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    std::string text(valid);
    g_free(valid);
    return text;
}

namespace {

std::unexpected<std::string> os_error(int error) { return std::unexpected(os_error_text(error)); }

std::expected<std::pair<FileId, mode_t>, int> stat_of(int dirfd, const char* path, int flags) {
    struct statx st {};
    if (::statx(dirfd, path, flags, STATX_TYPE | STATX_INO | STATX_BTIME, &st) != 0) return std::unexpected(errno);
    FileId id{(static_cast<std::uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor, st.stx_ino, 0, 0};
    if (st.stx_mask & STATX_BTIME) {
        id.born_sec = st.stx_btime.tv_sec;
        id.born_nsec = st.stx_btime.tv_nsec;
    }
    return std::pair{id, static_cast<mode_t>(st.stx_mode)};
}

// The channel's folder, made when missing. Only a real folder of this user
// will do: one planted by someone else, or a link to elsewhere, could hand
// the download to them.
std::expected<UniqueFd, std::string> open_channel_folder(std::string_view folder_name) {
    const std::filesystem::path parent = temp_folder();
    std::error_code error;
    std::filesystem::create_directories(parent, error);  // 0777 before the umask
    if (error) return os_error(error.value());
    const std::filesystem::path folder = parent / folder_name;
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return os_error(errno);
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return os_error(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return os_error(errno);
    if (st.st_uid != ::geteuid()) return os_error(EACCES);
    return fd;
}

// A file of our own under that name: whatever was there (an earlier download,
// a planted link or someone else's file) is unlinked, never opened or emptied.
std::expected<FileId, std::string> create_fresh_file(int folder, const std::string& name) {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd fd(::openat(folder, name.c_str(), kFlags, 0666));
    if (!fd && errno == EEXIST) {
        if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) return os_error(errno);
        fd = UniqueFd(::openat(folder, name.c_str(), kFlags, 0666));
    }
    if (!fd) return os_error(errno);
    auto id = file_id(fd.get());
    if (!id) return os_error(id.error());
    return *id;
}

// The download's file, as long as it is still the one begin made.
std::expected<UniqueFd, std::string> open_own_file(const std::filesystem::path& path, FileId file, int flags) {
    UniqueFd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return os_error(errno);
    auto st = stat_of(fd.get(), "", AT_EMPTY_PATH);
    if (!st) return os_error(st.error());
    // Another file put in its place: ours is gone.
    if (!S_ISREG(st->second) || st->first != file) return os_error(ENOENT);
    return fd;
}


}  // namespace

std::expected<FileId, int> file_id(int fd) {
    auto st = stat_of(fd, "", AT_EMPTY_PATH);
    if (!st) return std::unexpected(st.error());
    return st->first;
}

std::expected<FileId, int> link_id(const std::filesystem::path& path) {
    auto st = stat_of(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW);
    if (!st) return std::unexpected(st.error());
    return st->first;
}

std::expected<std::filesystem::path, std::string> begin(LockedSlot& slot, std::string_view folder_name,
                                                        std::string_view filename, std::optional<std::uint64_t> total) {
    auto name = check_installer_name(filename);
    if (!name) return std::unexpected(name.error());
    auto folder = open_channel_folder(folder_name);
    if (!folder) return std::unexpected(folder.error());
    auto file = create_fresh_file(folder->get(), *name);
    if (!file) return std::unexpected(file.error());

    std::filesystem::path path = temp_folder() / folder_name / *name;
    auto guard = slot.lock();
    if (!guard) return std::unexpected(guard.error());
    **guard = DownloadSlot{path, total.value_or(0), 0, *file, false};
    return path;
}

std::expected<Progress, std::string> append_chunk(LockedSlot& slot, std::string& data) {
    if (auto decoded = decode_base64_in_place(data); !decoded) return std::unexpected(decoded.error());
    const std::string& bytes = data;

    auto guard = slot.lock();
    if (!guard) return std::unexpected(guard.error());
    DownloadSlot& s = **guard;
    if (!s.path) return std::unexpected(std::string(kNoDownload));
    auto fd = open_own_file(*s.path, s.file, O_WRONLY | O_APPEND);
    if (!fd) return std::unexpected(fd.error());
    int error = shell::write_all(fd->get(), bytes);
    // A late write error (a full disk on some file systems) shows at close.
    if (::close(fd->release()) != 0 && error == 0) error = errno;
    if (error != 0) {
        s.write_failed = true;
        return os_error(error);
    }
    s.received += bytes.size();
    return Progress{s.received, s.total};
}

std::expected<UniqueFd, std::string> open_download(const std::filesystem::path& path, FileId file) {
    return open_own_file(path, file, O_RDONLY);
}

}  // namespace vorla::download
