// Build settings of the platform this shell belongs to.
#pragma once

#include <string>
#include <string_view>

namespace vorla {

// Set by the build (CMake cache variables of the same names).
inline constexpr std::string_view kAppOrigin = VORLA_APP_ORIGIN;
inline constexpr std::string_view kDataOrigin = VORLA_DATA_ORIGIN;
inline constexpr std::string_view kPlatformDomain = VORLA_PLATFORM_DOMAIN;

// The built-in start address of the panel.
inline std::string panel_address() { return std::string(kAppOrigin) + "/app/brimlet?standalone=1&sv=1.0.0.12"; }

// "https://host" -> "host"; the build settings hold plain https origins.
inline std::string_view origin_host(std::string_view origin) {
    if (auto sep = origin.find("://"); sep != std::string_view::npos) origin.remove_prefix(sep + 3);
    return origin;
}

}  // namespace vorla
