// A download channel: a file the page sends in base64 chunks, received into
// a folder of the system temporary folder that only this user can change.
#pragma once

#include "framework/unique_fd.h"

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vorla::download {

// The page's file name reduced to ASCII letters, digits, '-', '.' and '_',
// without leading or trailing dots, at most 128 bytes, ending in one of the
// installer suffixes; else "bad installer name" or "unsupported installer kind".
std::expected<std::string, std::string> check_installer_name(std::string_view filename);

// The text with its ASCII letters in lower case; every other byte unchanged.
std::string ascii_lower(std::string_view text);

// Standard base64, white space (tab, line feed, carriage return, space)
// skipped, decoding ends at the first '='; any other byte is "bad base64".
std::expected<std::string, std::string> decode_base64(std::string_view data);
// The same, over the text itself, so a chunk needs no second buffer: the
// text becomes the bytes, or is left spoiled with "bad base64".
std::expected<void, std::string> decode_base64_in_place(std::string& data);

// Which file a download is: the one begin created, and no other put there
// later. Inode numbers are reused once a file is gone, so its birth time
// (where the file system keeps one) tells a newcomer from the original.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t born_sec = 0;
    std::uint32_t born_nsec = 0;
    bool operator==(const FileId&) const = default;
};

// The identity of an open file.
std::expected<FileId, int> file_id(int fd);
// The identity of what a path names, links not followed.
std::expected<FileId, int> link_id(const std::filesystem::path& path);

struct DownloadSlot {
    std::optional<std::filesystem::path> path;
    std::uint64_t total = 0;
    std::uint64_t received = 0;
    FileId file;
    // A chunk could not be written: the file misses bytes whatever its size says.
    bool write_failed = false;
};

// A slot behind its own lock. A holder that leaves by an exception poisons
// it, and every later lock answers "state poisoned".
class LockedSlot {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept;
        Guard& operator=(Guard&&) = delete;
        ~Guard();
        DownloadSlot& operator*() const { return *slot_; }
        DownloadSlot* operator->() const { return slot_; }

    private:
        friend class LockedSlot;
        Guard(std::unique_lock<std::mutex> lock, DownloadSlot* slot, std::atomic<bool>* poisoned);
        std::unique_lock<std::mutex> lock_;
        DownloadSlot* slot_;
        std::atomic<bool>* poisoned_;
        int exceptions_;
    };

    std::expected<Guard, std::string> lock();

private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    DownloadSlot slot_;
};

inline constexpr std::string_view kStatePoisoned = "state poisoned";
inline constexpr std::string_view kNoDownload = "no download in progress";

using shell::UniqueFd;

// $TMPDIR when set and not empty, else "/tmp".
std::filesystem::path temp_folder();

// A path as the page sees it: UTF-8, every invalid sequence as U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Begin: checks the name, makes the channel's folder under the temporary
// folder and replaces whatever has that name there with a new empty file of
// its own, then points the slot at it. Gives the file's path.
std::expected<std::filesystem::path, std::string> begin(LockedSlot& slot, std::string_view folder_name,
                                                        std::string_view filename, std::optional<std::uint64_t> total);

struct Progress {
    std::uint64_t received = 0;
    std::uint64_t total = 0;
};

// Chunk: decodes data over itself, then appends it to the slot's file, which
// must still be the one begin made. Gives the counts after the chunk; the
// buffer stays the caller's.
std::expected<Progress, std::string> append_chunk(LockedSlot& slot, std::string& data);

// Opens the download for reading, refusing anything but the file begin made.
std::expected<UniqueFd, std::string> open_download(const std::filesystem::path& path, FileId file);

}  // namespace vorla::download
