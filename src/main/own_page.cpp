#include "own_page.h"

#include "context/settings.h"
#include "url/url.h"

namespace vorla {

bool is_own_page_address(std::string_view label, std::string_view shown) {
    auto panel = url::parse(panel_address());
    if (!panel) return false;
    auto current = url::parse(shown);
    if (!current) return false;
    if (current->scheme() != "https") return false;
    // Port, path, query and fragment are not compared.
    if (current->host() != panel->host()) return false;
    return label == "main";
}

bool is_own_page(const shell::Window& window) {
    auto shown = window.url();
    return shown && is_own_page_address(window.label(), *shown);
}

namespace {

CommandResult show_gate(const shell::Window& window) {
    if (!is_own_page(window)) return std::unexpected("gate: not the application's own page");
    if (auto shown = window.show(); !shown) return std::unexpected(shown.error());
    return nullptr;
}

}  // namespace

CommandResult vorla_gate_open(const shell::Window& window) { return show_gate(window); }
CommandResult vorla_gate_show(const shell::Window& window) { return show_gate(window); }

CommandResult vorla_app_ready(const shell::Window& window) {
    if (!is_own_page(window)) return std::unexpected("ready: not the application's own page");
    return nullptr;
}

}  // namespace vorla
