// The setup hook: the process-wide state and the main window.
#pragma once

#include "framework/app.h"

#include <string>
#include <string_view>

namespace vorla {

// The logical inner size of the main window, and of every window whose
// command leaves a size out.
inline constexpr shell::LogicalSize kDefaultInnerSize{1280, 800};

// The two values of the init script are written as double-quoted literals
// that always parse as JavaScript.
std::string quote_init_value(std::string_view text);

// The language the page is started in: the first of LC_ALL, LC_MESSAGES and
// LANG whose language part is exactly two bytes once lower-cased, else "".
std::string boot_language();

// The main window's init script, without the bridge script.
std::string main_init_prefix(std::string_view start_address, std::string_view boot_lang);

// The update and program-store download slots, each added unless its type is already there.
void register_download_slots(const shell::App& app);

std::expected<void, std::string> setup_shell(shell::App& app, std::string title, const std::string& start_address);

}  // namespace vorla
