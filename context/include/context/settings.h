// Build settings of the platform this shell belongs to.
#pragma once

#include "url/url.h"

#include <string>
#include <string_view>

namespace vorla {

// Set by the build (CMake cache variables of the same names).
inline constexpr std::string_view kAppOrigin = VORLA_APP_ORIGIN;
inline constexpr std::string_view kDataOrigin = VORLA_DATA_ORIGIN;
inline constexpr std::string_view kPlatformDomain = VORLA_PLATFORM_DOMAIN;

// The built-in start address of the panel.
inline std::string panel_address() { return std::string(kAppOrigin) + "/app/brimlet?standalone=1&sv=1.0.0.12"; }

// The built-in start address as the URL parser reads it, parsed once; a build
// setting that does not parse is fatal.
const url::Url& panel_url();
// The host of the panel address as the parser serialises it.
const std::string& panel_host();

// An https address on the panel host: the one test of start arguments, of
// the own page and of further windows. Port, path, query, fragment and user
// information are not compared.
bool is_on_panel_host(const url::Url& address);

}  // namespace vorla
