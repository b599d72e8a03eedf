// The own-page test and the commands that need nothing else.
#pragma once

#include "framework/app.h"

namespace vorla {

using CommandResult = std::expected<shell::json, std::string>;

// The main window showing an https page on the panel host.
bool is_own_page(const shell::Window& window);
// The same test on a window's label and the address its web view shows.
bool is_own_page_address(std::string_view label, std::string_view shown);

// The body of both gate commands, `vorla_gate_open` and `vorla_gate_show`.
CommandResult show_gate(const shell::Window& window);
CommandResult vorla_app_ready(const shell::Window& window);

}  // namespace vorla
