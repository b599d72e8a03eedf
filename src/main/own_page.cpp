#include "own_page.h"

#include "context/settings.h"
#include "url/url.h"

namespace vorla {

bool is_own_page_address(std::string_view label, std::string_view shown) {
    auto current = url::parse(shown);
    return current && is_on_panel_host(*current) && label == "main";
}

bool is_own_page(const shell::Window& window) {
    auto shown = window.url();
    return shown && is_own_page_address(window.label(), *shown);
}

CommandResult show_gate(const shell::Window& window) {
    if (!is_own_page(window)) return std::unexpected("gate: not the application's own page");
    if (auto shown = window.show(); !shown) return std::unexpected(shown.error());
    return nullptr;
}

CommandResult vorla_app_ready(const shell::Window& window) {
    if (!is_own_page(window)) return std::unexpected("ready: not the application's own page");
    return nullptr;
}

}  // namespace vorla
