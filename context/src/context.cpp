/*
 * Builds the value that tells the framework who the application is and what its pages may call. A
 * single list of command names feeds both the permission manifest and the capability that grants
 * those permissions. The capability's web origins come from the build settings, and the framework
 * resolves manifests and capability into the final allow list. A setting, version or capability
 * that fails its check ends the process through shell::fatal.
 */
#include "context/context.h"

#include "context/settings.h"
#include "framework/app.h"
#include "url/url.h"

#include "bundle_icons.h"
#include "context_embedded.h"

namespace vorla {

// The list is built on the first call and lives until exit, so the returned reference stays valid.
// A name added here gains an allow and a deny permission, and app_capability grants the allow one
// to its windows and origins.
const std::vector<std::string>& app_command_names() {
    static const std::vector<std::string> names = {
        "sulo_devtools",          "sulo_private_window",   "sulo_set_options",
        "tts_available",          "tts_speak",             "tts_stop",
        "vorla_app_ready",        "vorla_gate_open",       "vorla_gate_show",
        "vorla_kerrin_begin",     "vorla_kerrin_chunk",    "vorla_kerrin_cancel",
        "vorla_kerrin_install",   "vorla_kerrin_installed", "vorla_kerrin_launch",
        "vorla_open_app_window",  "vorla_open_window",     "vorla_window_ctl",
        "vorla_signin_forget",    "vorla_signin_forget_here", "vorla_signin_mint",
        "vorla_signin_share",     "vorla_signin_state",    "vorla_update_begin",
        "vorla_update_chunk",     "vorla_update_install",
    };
    return names;
}

namespace {

shell::PermissionManifest app_manifest() {
    shell::PermissionManifest m;
    for (const auto& name : app_command_names()) {
        // app_capability rebuilds the allow name the same way, so a change of prefix or case
        // conversion has to be made in both places.
        const std::string allow = "allow-" + shell::kebab_case(name), deny = "deny-" + shell::kebab_case(name);
        m.permissions[allow] = {allow, {name}, {}};
        m.permissions[deny] = {deny, {}, {name}};
    }
    return m;
}

// The host of an address as the URL parser serialises it, as callers' hosts are.
std::string parsed_host(std::string_view address) {
    auto parsed = url::parse(address);
    // An address can parse and still have no host, as about:blank does, so both are tested before
    // the dereference below.
    if (!parsed || !parsed->host()) shell::fatal("invalid build setting: " + std::string(address));
    return *parsed->host();
}

shell::Capability app_capability() {
    shell::Capability c;
    c.windows = {"main", "vorla-battle-*", "private-*"};
    c.local = true;
    c.remote_origins = {
        "https://" + panel_host(),
        "https://" + parsed_host(kDataOrigin),
        "https://*." + std::string(kPlatformDomain),
    };
    c.permissions = {"core:default"};
    for (const auto& name : app_command_names()) c.permissions.push_back("allow-" + shell::kebab_case(name));
    return c;
}

// Unwraps a result or ends the process with the step's name before the error text. The dereference
// relies on shell::fatal not returning.
template <class T>
T or_fatal(std::expected<T, std::string> value, std::string_view what) {
    if (!value) shell::fatal(std::string(what) + ": " + value.error());
    return std::move(*value);
}

}  // namespace

GeneratedContext build_generated_context() {
    GeneratedContext ctx;
    shell::AppConfig& app = ctx.app;
    app.product_name = "Vorla-brimlet";
    app.version = "1.0.0";
    app.identifier = "io.vorla.desktop.brimlet";
    app.package_name = "Vorla-brimlet";
    app.package_version = or_fatal(shell::parse_semver("1.0.0"), "invalid package version");
    app.authors = "Vorla";
    app.description = "Vorla desktop standalone \u2014 brimlet";
    app.global_page_api = true;
    app.freeze_prototype = false;
    app.content_security_policy = std::nullopt;
    // Raw pixels carry no header, so the width and height given here must match the embedded icon.
    app.default_icon = {context_resources::window_icon_rgba, 32, 32};
    app.pages["/index.html"] = context_resources::stub_index_html_br;
    app.page_api_scripts = {shell::global_api_script()};

    app.manifests = shell::framework_manifests();
    // Must follow the assignment above, which replaces the whole map, and precede the resolve
    // call, which reads it.
    app.manifests[kAppManifest] = app_manifest();
    ctx.app_capability = app_capability();
    app.acl = or_fatal(shell::Acl::resolve(app.manifests, kAppManifest, {ctx.app_capability}),
                       "invalid capability");

    ctx.program_package_name = "vorla_brimlet";
    ctx.frontend_dist = "../dist-stub";
    // The macro expands inside the braces, so it has to be a comma-separated list of strings.
    ctx.bundle_icons = {VORLA_BUNDLE_ICONS};
    return ctx;
}

}  // namespace vorla
