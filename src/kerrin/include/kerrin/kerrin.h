// The program store: programs arrive through the store's download channel,
// AppImages are kept in ~/Applications, packages go to the system's package tool.
#pragma once

#include "download/download.h"
#include "framework/app.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorla::kerrin {

using CommandResult = std::expected<shell::json, std::string>;

// The store channel's slot, a type of its own in the framework's state.
struct KerrinSlot : download::LockedSlot {};

inline constexpr std::string_view kKerrinFolder = "vorla-kerrin";

struct InstallResult {
    int exit = 0;
    std::optional<std::string> path;  // AppImages only
};
shell::json to_json(const InstallResult& result);

struct InstalledProgram {
    std::string key;
    std::string location;
    std::string name;
    std::string version;
};
shell::json to_json(const InstalledProgram& program);

// $HOME/Applications; nothing when HOME is unset, empty or not UTF-8.
std::optional<std::filesystem::path> programs_folder();

// 'Foo-1.2.AppImage' gives 'Foo-1.2'; 'a.AppImage.AppImage' gives 'a'.
std::string program_name(std::string_view file_name);
// The first run of digits and dots that begins with a digit and holds a dot,
// without its outer dots; "" when there is none.
std::string program_version(std::string_view file_name);

// A download taken out of the slot, still open, so what is checked is what
// gets installed.
struct TakenDownload {
    std::filesystem::path path;
    download::UniqueFd file;
    download::FileId id;  // what begin made: a later download of the same name is not this one
};

// Blocking: installs a complete download by its name or kind.
std::expected<InstallResult, std::string> install_package(TakenDownload download, std::string_view kind);
// Blocking: the AppImages in the programs folder, in directory order.
std::vector<InstalledProgram> list_installed_programs();

CommandResult vorla_kerrin_begin(KerrinSlot& slot, std::string_view filename, std::optional<std::uint64_t> total);
CommandResult vorla_kerrin_chunk(KerrinSlot& slot, std::string data);
CommandResult vorla_kerrin_cancel(KerrinSlot& slot);
// Run from a task: takes the download on the calling worker and gives the
// install for the blocking pool.
shell::AnswerOrBlocking vorla_kerrin_install(KerrinSlot& slot, std::string_view kind);
// The listing, for the blocking pool.
shell::AnswerOrBlocking vorla_kerrin_installed();
CommandResult vorla_kerrin_launch(std::string_view path);

}  // namespace vorla::kerrin
