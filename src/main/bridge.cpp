#include "bridge.h"

namespace vorla {

std::string_view bridge_script() { return ""; }

}  // namespace vorla
