/*
 * Installs, lists and launches programs, and drives the download channel that brings them in.
 * Begin and chunk fill the slot; install empties it under its lock and returns a job that reopens
 * the file, checks that it is complete and passes it to the AppImage copy or the package tool. The
 * slot is the state these calls share, and its path alone says whether a download exists. The file
 * identity recorded by begin travels with the path, so removal can tell that file from a later one
 * of the same name.
 */
#include "kerrin/kerrin.h"

#include "process/process.h"
#include "shared_signin/text.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <cstdlib>

namespace vorla::kerrin {

namespace {

using shell::os_error_text;

constexpr std::string_view kNoResult = "the blocking work ended without a result";

std::unexpected<std::string> os_error(int error) { return std::unexpected(os_error_text(error)); }

using download::ascii_lower;

// Removes the download only while the name still holds the file it was.
void remove_download(const std::filesystem::path& path, download::FileId file) {
    // link_id does not follow links, so a link put under this name has an identity of its own and
    // stays.
    if (auto id = download::link_id(path); id && *id == file) ::unlink(path.c_str());
}

// Copies from offset to the end. pread leaves the position of `from` alone, while write goes on at
// the current position of `to`, so this can take over a copy that is already partly done.
int copy_by_reading(int from, int to, off_t offset) {
    std::string buffer(1 << 20, '\0');
    for (;;) {
        const ssize_t n = ::pread(from, buffer.data(), buffer.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        offset += n;
        std::string_view rest(buffer.data(), static_cast<std::size_t>(n));
        // write may take fewer bytes than it was given; the rest is offered again until the buffer
        // is used up.
        while (!rest.empty()) {
            const ssize_t w = ::write(to, rest.data(), rest.size());
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return errno;
            rest.remove_prefix(static_cast<std::size_t>(w));
        }
    }
}

int copy_all(int from, int to) {
    off_t offset = 0;
    for (;;) {
        // sendfile moves offset forward by what it copied, at most 1 GiB a call, and returns 0 at
        // the end of the file.
        const ssize_t n = ::sendfile(to, from, &offset, 1 << 30);
        if (n < 0 && errno == EINTR) continue;
        // These errors mean sendfile cannot serve this pair of files. offset still counts the
        // bytes already copied, so the fallback neither repeats nor skips any.
        if (n < 0 && (errno == EINVAL || errno == ENOSYS)) return copy_by_reading(from, to, offset);
        if (n < 0) return errno;
        if (n == 0) return 0;
    }
}

// A temporary file beside the program; removed unless kept.
class TempFile {
public:
    explicit TempFile(std::filesystem::path folder, const std::string& name) {
        // Its name never ends in ".AppImage", so a listing never shows it.
        std::string pattern = (folder / ("." + name + ".XXXXXX")).native();
        // mkostemp writes the chosen letters into pattern itself, so the path is taken after the
        // call, and only on success: the destructor must not unlink a file that was never made.
        // Being in the target's folder keeps the later rename within one file system.
        fd_ = download::UniqueFd(::mkostemp(pattern.data(), O_CLOEXEC));
        if (fd_) path_ = pattern;
        else error_ = errno;
    }
    ~TempFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    int error() const { return error_; }
    int fd() const { return fd_.get(); }
    // Gives up the descriptor first, so it is not closed a second time. fd() is of no use
    // afterwards.
    int close() { return ::close(fd_.release()) == 0 ? 0 : errno; }
    // Puts the file in place of `target`, replacing it whole.
    int rename_to(const std::filesystem::path& target) {
        if (::rename(path_.c_str(), target.c_str()) != 0) return errno;
        // The temporary name no longer exists; an empty path tells the destructor there is nothing
        // to remove. After a failed rename the path stays set and the file is removed.
        path_.clear();
        return 0;
    }

private:
    download::UniqueFd fd_;
    std::filesystem::path path_;
    int error_ = 0;
};

// Each early return after the copy is made leaves through TempFile's destructor, which removes the
// partial file. The download itself is removed only once the rename has succeeded.
std::expected<InstallResult, std::string> install_appimage(TakenDownload& taken) {
    auto folder = programs_folder();
    if (!folder) return std::unexpected("no home");
    std::error_code ec;
    std::filesystem::create_directories(*folder, ec);  // 0777 before the umask
    if (ec) return os_error(ec.value());
    const std::filesystem::path name = taken.path.filename();
    if (name.empty()) return std::unexpected("bad name");
    const std::filesystem::path target = *folder / name;

    // A copy beside the old program, renamed over it: a failed copy leaves
    // the old one whole, and a running one is replaced without ETXTBSY.
    TempFile copy(*folder, name.native());
    if (copy.error() != 0) return os_error(copy.error());
    if (int error = copy_all(taken.file.get(), copy.fd()); error != 0) return os_error(error);
    // mkostemp creates the file with mode 0600, which cannot be run. fchmod is not narrowed by the
    // umask.
    if (::fchmod(copy.fd(), 0755) != 0) return os_error(errno);
    // The contents go to disk before the rename, so a crash should not leave the program's name on
    // a file whose data was never written.
    if (::fsync(copy.fd()) != 0) return os_error(errno);
    // Closed before the rename because Linux refuses to run a file that is still open for writing,
    // and because a late write error can show here.
    if (int error = copy.close(); error != 0) return os_error(error);
    if (int error = copy.rename_to(target); error != 0) return os_error(error);

    remove_download(taken.path, taken.id);  // a failure leaves a stray download, nothing worse
    return InstallResult{0, download::path_text(target)};
}

std::expected<InstallResult, std::string> install_deb(TakenDownload& taken) {
    taken.file = download::UniqueFd();
    auto pid = vorla::process::start({"pkexec", "apt-get", "install", "-y", taken.path.native()},
                                     vorla::process::Lookup::SearchPath, vorla::process::Output::Inherit);
    if (!pid) return std::unexpected(pid.error());
    auto status = vorla::process::wait_for(*pid);
    if (!status) return std::unexpected(status.error());
    // A download of the same name begun while the tool ran is not ours to remove.
    remove_download(taken.path, taken.id);
    // A tool that ran and failed is still a result: its code reaches the page as "exit", and the
    // download has been removed either way. Only a failed start or wait is an error, and then the
    // download stays.
    return InstallResult{vorla::process::exit_code(*status), std::nullopt};
}

}  // namespace

shell::json to_json(const InstallResult& result) {
    shell::json out = shell::json::object();
    out["exit"] = result.exit;
    if (result.path) out["path"] = *result.path;
    return out;
}

shell::json to_json(const InstalledProgram& program) {
    return shell::json{{"key", program.key}, {"location", program.location}, {"name", program.name},
                       {"version", program.version}};
}

std::optional<std::filesystem::path> programs_folder() {
    const char* home = std::getenv("HOME");
    // An empty HOME would put the programs in the working folder.
    if (!home || !*home || !shared_signin::is_valid_utf8(home)) return std::nullopt;
    return std::filesystem::path(home) / "Applications";
}

std::string program_name(std::string_view file_name) {
    while (file_name.ends_with(".AppImage")) file_name.remove_suffix(9);
    return std::string(file_name);
}

// For 'x86_64-2.0.1.AppImage' the runs '86' and '64' hold no dot and are passed over; '2.0.1.'
// qualifies and loses its last dot. In 'a.5.1' the run is '.5.1', which begins with a dot, so the
// whole run is skipped and the answer is "".
std::string program_version(std::string_view file_name) {
    std::size_t i = 0;
    while (i < file_name.size()) {
        const std::size_t start = i;
        while (i < file_name.size() && ((file_name[i] >= '0' && file_name[i] <= '9') || file_name[i] == '.')) ++i;
        std::string_view piece = file_name.substr(start, i - start);
        if (!piece.empty() && piece.front() != '.' && piece.find('.') != std::string_view::npos) {
            const auto first = piece.find_first_not_of('.');
            return std::string(piece.substr(first, piece.find_last_not_of('.') - first + 1));
        }
        if (i == start) ++i;  // a separator
    }
    return "";
}

// The name's ending or the kind can choose the AppImage way, and that is tested first; only the
// ending chooses the package tool. 'tool.exe' passes check_installer_name but is refused here
// unless the kind is "appimage".
std::expected<InstallResult, std::string> install_package(TakenDownload taken, std::string_view kind) {
    const std::string lowered = ascii_lower(download::path_text(taken.path));
    if (lowered.ends_with(".appimage") || ascii_lower(kind) == "appimage") return install_appimage(taken);
    if (lowered.ends_with(".deb")) return install_deb(taken);
    return std::unexpected("unknown package kind");
}

std::vector<InstalledProgram> list_installed_programs() {
    std::vector<InstalledProgram> programs;
    auto folder = programs_folder();
    if (!folder) return programs;
    DIR* dir = ::opendir(folder->c_str());
    // A missing or unreadable folder gives the same empty list as a folder without programs.
    if (!dir) return programs;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) break;  // the end, or a read error: what was found stands
        // raw points into the directory entry, which the next readdir may overwrite, so what is
        // kept from it is copied into strings.
        const std::string_view raw = entry->d_name;
        if (raw == "." || raw == "..") continue;
        const std::string key = download::path_text(raw);
        if (!ascii_lower(key).ends_with(".appimage")) continue;
        programs.push_back({key, download::path_text(*folder / raw), program_name(key), program_version(key)});
    }
    ::closedir(dir);
    return programs;
}

CommandResult vorla_kerrin_begin(KerrinSlot& slot, std::string_view filename, std::optional<std::uint64_t> total) {
    auto path = download::begin(slot, kKerrinFolder, filename, total);
    if (!path) return std::unexpected(path.error());
    return download::path_text(*path);
}

CommandResult vorla_kerrin_chunk(KerrinSlot& slot, std::string data) {
    auto progress = download::append_chunk(slot, data);
    // append_chunk has decoded the text over itself and is done with the buffer. It is handed back
    // before the result is looked at, so a failed chunk returns it too; progress holds only
    // counts.
    shell::reuse_call_buffer(std::move(data));
    if (!progress) return std::unexpected(progress.error());
    return progress->received;
}

// Holds the lock throughout, so no chunk is being written while the file goes. The removal needs
// the path and identity and must come before the reset. Cancelling with no download also succeeds.
CommandResult vorla_kerrin_cancel(KerrinSlot& slot) {
    auto guard = slot.lock();
    if (!guard) return std::unexpected(guard.error());
    download::DownloadSlot& s = **guard;
    if (s.path) remove_download(*s.path, s.file);  // a failure to remove is not the page's concern
    s = download::DownloadSlot{};
    return nullptr;
}

shell::AnswerOrBlocking vorla_kerrin_install(KerrinSlot& slot, std::string_view kind) {
    download::DownloadSlot taken;
    {
        auto guard = slot.lock();
        if (!guard) return std::unexpected(guard.error());
        if (!(*guard)->path) return std::unexpected(std::string(download::kNoDownload));
        // Copy and reset happen under one lock, so a second install or a late chunk finds no
        // download. The lock ends with this block, before the slow work, and a new download can
        // begin meanwhile.
        taken = **guard;
        (*guard)->path.reset();
    }
    // Everything is captured by value: the job runs after this call has returned, when the view
    // behind kind may be gone.
    auto work = [taken, kind = std::string(kind)]() -> CommandResult {
        const std::filesystem::path& path = *taken.path;
        auto file = download::open_download(path, taken.file);
        struct stat st {};
        // A total of 0 stands for a size the page did not give. With 600 bytes received and on
        // disk, a total of 0 or 600 passes and 1000 does not. An empty file is refused in any
        // case.
        const bool complete = file && ::fstat(file->get(), &st) == 0 && st.st_size != 0 &&
                              static_cast<std::uint64_t>(st.st_size) == taken.received &&
                              (taken.total == 0 || taken.total == taken.received) && !taken.write_failed;
        if (!complete) {
            remove_download(path, taken.file);
            return std::unexpected("incomplete download");
        }
        auto result = install_package(TakenDownload{path, std::move(*file), taken.file}, kind);
        if (!result) return std::unexpected(result.error());
        return to_json(*result);
    };
    return shell::BlockingPart{std::move(work), std::string(kNoResult)};
}

shell::AnswerOrBlocking vorla_kerrin_installed() {
    return shell::BlockingPart{[]() -> CommandResult {
                                   // Made an array from the start, so an empty listing is [] and
                                   // not null.
                                   shell::json out = shell::json::array();
                                   for (const auto& program : list_installed_programs()) out.push_back(to_json(program));
                                   return out;
                               },
                               std::string(kNoResult)};
}

CommandResult vorla_kerrin_launch(std::string_view path) {
    // Strips quotes from both ends, so '"/a/b"' becomes '/a/b'; a path of quotes alone becomes
    // empty and fails the name test below.
    const auto first = path.find_first_not_of('"');
    path = first == std::string_view::npos ? std::string_view() : path.substr(first, path.find_last_not_of('"') - first + 1);

    std::string lowered;
    icu::UnicodeString::fromUTF8(icu::StringPiece(path.data(), static_cast<int32_t>(path.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(lowered);
    // The platform's name in Latin and in Persian script.
    if (lowered.find("vorla") == std::string::npos && lowered.find("\xD9\x88\xD8\xB1\xD9\x84\xD8\xA7") == std::string::npos) {
        return std::unexpected("not a Vorla program");
    }
    // stat needs a terminated string, which a view does not promise.
    const std::string program(path);
    struct stat st {};
    if (::stat(program.c_str(), &st) != 0) return std::unexpected("not installed");
    auto pid = vorla::process::start({program}, vorla::process::Lookup::ExactPath, vorla::process::Output::Inherit);
    if (!pid) return std::unexpected(pid.error());
    // The launch answers without waiting for the program to end, so the child is passed on to be
    // reaped.
    vorla::process::reap_when_done(*pid);
    return nullptr;
}

}  // namespace vorla::kerrin
