// The one entry point of every page command.
#pragma once

#include "framework/app.h"

#include <string_view>
#include <vector>

namespace vorla {

// Serves the commands of the table; false for every other name.
bool invoke_handler(shell::Invoke& call);

// The names the table serves, in table order.
std::vector<std::string_view> served_commands();

}  // namespace vorla
