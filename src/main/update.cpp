/*
 * Receives an update in pieces, then starts it and ends the program. Begin fills the slot, each
 * chunk is appended and reported to the page as progress, and install compares the file on disk
 * with the slot's counts before it starts anything. The slot is the state these calls share, so
 * they depend on being made in that order. Once the installer has started, a detached thread ends
 * the application while the command still returns its path.
 */
#include "update.h"

#include "process/process.h"

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <system_error>
#include <thread>

namespace vorla {

std::int32_t progress_percent(std::uint64_t received, std::uint64_t total) {
    if (total == 0) return -1;
    // 1 of 8 is 12.5 and gives 13; 999 of 1000 already gives 100, so 100 does not prove that the
    // download is complete. More bytes than announced also give 100.
    const double percent = std::round(static_cast<double>(received) / static_cast<double>(total) * 100.0);
    return static_cast<std::int32_t>(std::min(percent, 100.0));
}

nlohmann::ordered_json progress_json(const UpdateProgress& progress) {
    nlohmann::ordered_json out;
    out["received"] = progress.received;
    out["total"] = progress.total;
    out["percent"] = progress.percent;
    return out;
}

void emit_update_progress(const shell::App& app, const UpdateProgress& progress) {
    app.emit(std::string(kUpdateProgressEvent), progress_json(progress));
}

CommandResult vorla_update_begin(UpdateSlot& slot, std::string_view filename, std::optional<std::uint64_t> total) {
    auto path = download::begin(slot, kUpdateFolder, filename, total);
    if (!path) return std::unexpected(path.error());
    return download::path_text(*path);
}

CommandResult vorla_update_chunk(UpdateSlot& slot, const shell::App& app, std::string data) {
    auto progress = download::append_chunk(slot, data);
    // The buffer is moved away here, so the append has to come first. This stands before the error
    // check so that a failed append hands it over as well.
    shell::reuse_call_buffer(std::move(data));
    if (!progress) return std::unexpected(progress.error());
    emit_update_progress(app, {progress->received, progress->total, progress_percent(progress->received, progress->total)});
    return progress->received;
}

InstallerStart installer_start(const std::filesystem::path& path) {
    const std::string name = download::ascii_lower(download::path_text(path.filename()));
    // The lower-cased name serves the comparison alone, so "Setup.EXE" matches; argv gets the
    // path's own bytes.
    if (name.ends_with(".exe") || name.ends_with(".msi")) return {{path.native(), "/S", "/UPDATE", "/R"}, false, false};
    if (name.ends_with(".appimage")) return {{path.native()}, false, true};
    return {{"xdg-open", path.native()}, true, false};
}

CommandResult vorla_update_install(const shell::App& app, UpdateSlot& slot) {
    download::DownloadSlot taken;
    {
        auto guard = slot.lock();
        if (!guard) return std::unexpected(guard.error());
        if (!(*guard)->path) return std::unexpected(std::string(download::kNoDownload));
        // Works on a copy, so the lock is held for neither the file checks nor the start. The slot
        // itself keeps its contents, and a failed install can be tried again.
        taken = **guard;
    }
    const std::filesystem::path& path = *taken.path;

    auto file = download::open_download(path, taken.file);
    struct stat st {};
    // The size is read from the opened file, not looked up again by path. An empty file, a count
    // that differs from the bytes received, or an earlier failed write all end here.
    if (!file || ::fstat(file->get(), &st) != 0 || st.st_size == 0 ||
        static_cast<std::uint64_t>(st.st_size) != taken.received || taken.write_failed) {
        return std::unexpected("incomplete download");
    }
    if (taken.total != 0 && taken.total != taken.received) return std::unexpected("size mismatch");

    const InstallerStart how = installer_start(path);
    if (how.make_executable) (void)::fchmod(file->get(), 0755);  // the start below still decides
    *file = download::UniqueFd();

    using vorla::process::Lookup;
    auto pid = vorla::process::start(how.argv, how.search_path ? Lookup::SearchPath : Lookup::ExactPath,
                                     vorla::process::Output::Discard);
    if (!pid) return std::unexpected("Failed to start installer: " + pid.error());
    vorla::process::reap_when_done(*pid);

    try {
        // The thread outlives this call, so it gets its own copy of app; its delay lets the
        // command return first.
        std::thread(exit_after_update_launch, app).detach();
    } catch (const std::system_error& e) {
        shell::fatal(std::string("failed to spawn thread: ") + e.what());
    }
    return download::path_text(path);
}

void exit_after_update_launch(shell::App app) {
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    app.exit(0);
}

}  // namespace vorla
