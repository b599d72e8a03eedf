#include "bridge.h"

#include "shell_app_embedded.h"

namespace vorla {

std::string_view bridge_script() {
    return {reinterpret_cast<const char*>(shell_resources::bridge_js.data()), shell_resources::bridge_js.size()};
}

}  // namespace vorla
