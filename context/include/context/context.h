// The compiled-in application context: identity, capability rules, icon and
// the embedded stub page.
#pragma once

#include "framework/config.h"

#include <string>
#include <vector>

namespace vorla {

struct GeneratedContext {
    // Identity, page handling, icon, pages, page API scripts, manifests and
    // the resolved allow list: what the framework reads.
    shell::AppConfig app;
    std::string program_package_name;
    std::string frontend_dist;
    std::vector<std::string> bundle_icons;  // read by packaging only
    shell::Capability app_capability;       // as declared, before resolution
};

// The application's own permission manifest.
inline constexpr const char* kAppManifest = "__app-acl__";

// Every command the application's manifest names, also those this program
// has no body for: a page may call them and is told they are not found.
const std::vector<std::string>& app_command_names();

// Builds the whole context; a fault here is fatal for the process.
GeneratedContext build_generated_context();

}  // namespace vorla
