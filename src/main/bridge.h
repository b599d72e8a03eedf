// The bridge script injected after the global assignments of every window.
#pragma once

#include <string_view>

namespace vorla {

std::string_view bridge_script();

}  // namespace vorla
