// Start-up decisions: the start address, the window title, the web-view
// environment defaults.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorla {

// The first argument when it is an https address on the panel host, exactly
// as typed; otherwise the built-in panel address.
std::string choose_start_address(const std::vector<std::string>& args);

std::string window_title_for_locale();
bool is_persian_locale(std::string_view value);

// Sets the two WebKit variables to "1" where they are absent.
void apply_webview_env_defaults();

}  // namespace vorla
