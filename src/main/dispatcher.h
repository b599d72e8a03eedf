// The one entry point of every page command.
#pragma once

#include "framework/app.h"

namespace vorla {

// Serves the commands of the table; false for every other name.
bool invoke_handler(shell::Invoke& call);

}  // namespace vorla
