// The self-update channel: the update download with its progress events, and
// starting the update once it is complete.
#pragma once

#include "download/download.h"
#include "own_page.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace vorla {

// The update channel's slot, a type of its own in the framework's state.
struct UpdateSlot : download::LockedSlot {};

inline constexpr std::string_view kUpdateFolder = "vorla-update";
inline constexpr std::string_view kUpdateProgressEvent = "vorla://update-progress";

struct UpdateProgress {
    std::uint64_t received = 0;
    std::uint64_t total = 0;
    std::int32_t percent = -1;
};

// -1 without an announced total, else received of total in whole percent,
// halves rounded up, never above 100.
std::int32_t progress_percent(std::uint64_t received, std::uint64_t total);
// {"received":R,"total":T,"percent":P}, keys in this order.
nlohmann::ordered_json progress_json(const UpdateProgress& progress);

void emit_update_progress(const shell::App& app, const UpdateProgress& progress);

CommandResult vorla_update_begin(UpdateSlot& slot, std::string_view filename, std::optional<std::uint64_t> total);
CommandResult vorla_update_chunk(UpdateSlot& slot, const shell::App& app, std::string data);
CommandResult vorla_update_install(const shell::App& app, UpdateSlot& slot);

// How a complete update is started, chosen by its file name.
struct InstallerStart {
    std::vector<std::string> argv;
    bool search_path = false;  // xdg-open is found through PATH; the update itself by its path
    bool make_executable = false;
};
InstallerStart installer_start(const std::filesystem::path& path);

// Sleeps 900 ms, then asks the application to exit with status 0.
void exit_after_update_launch(shell::App app);

}  // namespace vorla
