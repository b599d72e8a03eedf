// What the framework needs to know about the application before any window.
#pragma once

#include "framework/acl.h"

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace shell {

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre;
    std::string build;
    std::string to_string() const;
};
std::expected<SemVer, std::string> parse_semver(std::string_view text);

// A raw image: 8-bit red, green, blue, alpha, not premultiplied, rows top to bottom.
struct RgbaIcon {
    std::span<const unsigned char> pixels;
    int width = 0;
    int height = 0;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string package_name;
    SemVer package_version;
    std::string authors;
    std::string description;

    bool global_page_api = true;
    bool freeze_prototype = false;
    std::optional<std::string> content_security_policy;

    RgbaIcon default_icon;
    // Path ("/index.html") to Brotli-compressed bytes.
    std::map<std::string, std::span<const unsigned char>> pages;
    // Scripts added to the top frame of every page before its own, in order.
    std::vector<std::string> page_api_scripts;

    std::map<std::string, PermissionManifest> manifests;
    Acl acl;
};

}  // namespace shell

namespace shell {
// The framework's own permission manifests, one per command area, and "core",
// whose default set gathers the areas' default sets.
std::map<std::string, PermissionManifest> framework_manifests();
// The global page API script: window.__SHELL__.
const std::string& global_api_script();
}  // namespace shell
