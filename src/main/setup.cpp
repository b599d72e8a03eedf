#include "setup.h"

#include "bridge.h"
#include "handoff.h"
#include "kerrin/kerrin.h"
#include "shared_signin/store.h"
#include "shared_signin/text.h"
#include "signin/log.h"
#include "signin/watcher.h"
#include "startup.h"
#include "update.h"
#include "url/url.h"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace vorla {

std::string quote_init_value(std::string_view text) {
    std::string out = "\"";
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(text.data(), i, length, c);
        if (c < 0) {
            // Not reachable for the values we write (both are valid UTF-8),
            // but a replacement character keeps the literal well-formed.
            out += "\\u{fffd}";
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\t': out += "\\t"; continue;
            case '\r': out += "\\r"; continue;
            case '\n': out += "\\n"; continue;
            default: break;
        }
        const auto type = static_cast<UCharCategory>(u_charType(c));
        const bool unprintable = type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_LINE_SEPARATOR ||
                                 type == U_PARAGRAPH_SEPARATOR || (type == U_SPACE_SEPARATOR && c != ' ') ||
                                 type == U_PRIVATE_USE_CHAR || type == U_SURROGATE || type == U_UNASSIGNED;
        if (unprintable || u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) {
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
            out += buffer;
        } else {
            out.append(text.substr(start, i - start));
        }
    }
    out += '"';
    return out;
}

std::string boot_language() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !shared_signin::is_valid_utf8(value)) continue;
        std::string_view v(value);
        v = v.substr(0, v.find_first_of("_.-@"));
        std::string lower;
        icu::UnicodeString::fromUTF8(icu::StringPiece(v.data(), static_cast<int32_t>(v.size())))
            .toLower(icu::Locale::getRoot())
            .toUTF8String(lower);
        if (lower.size() == 2) return lower;
    }
    return "";
}

std::string main_init_prefix(std::string_view start_address, std::string_view boot_lang) {
    return "window.__QV_PANEL_URL=" + quote_init_value(start_address) + ";\n" +
           "window.__QV_BOOT_LANG=" + quote_init_value(boot_lang) + ";\n";
}

namespace {

void apply_webkit_settings(WebKitWebView* view) {
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    if (!settings) return;
    webkit_settings_set_enable_webrtc(settings, TRUE);
    webkit_settings_set_enable_media_stream(settings, TRUE);
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
    const auto* start_host = static_cast<const std::string*>(data);
    auto allowed = [&] {
        const char* uri = webkit_web_view_get_uri(view);
        if (!uri) return false;
        auto page = url::parse(uri);
        if (!page || !page->host()) return false;
        if (!start_host) return false;
        if (*page->host() != *start_host) return false;
        const GType type = G_OBJECT_TYPE(request);
        return g_type_is_a(type, webkit_geolocation_permission_request_get_type()) ||
               g_type_is_a(type, webkit_user_media_permission_request_get_type());
    };
    if (allowed()) webkit_permission_request_allow(request);
    else webkit_permission_request_deny(request);
    return TRUE;  // handled: the default policy never runs
}

void free_start_host(gpointer data, GClosure*) { delete static_cast<std::string*>(data); }

void connect_permission_handler(std::optional<std::string> start_host, WebKitWebView* view) {
    // A missing start host still connects the handler, which then denies.
    auto* copy = start_host ? new std::string(std::move(*start_host)) : nullptr;
    g_signal_connect_data(view, "permission-request", G_CALLBACK(on_permission_request), copy, free_start_host,
                          GConnectFlags{});
}

}  // namespace

void register_download_slots(const shell::App& app) {
    // A slot already there keeps what it holds.
    if (!app.has_state<UpdateSlot>()) app.manage(std::make_shared<UpdateSlot>());
    if (!app.has_state<kerrin::KerrinSlot>()) app.manage(std::make_shared<kerrin::KerrinSlot>());
}

namespace {

bool begins_with_http(std::string_view address) { return address.size() >= 4 && address.substr(0, 4) == "http"; }

}  // namespace

std::expected<void, std::string> setup_shell(shell::App& app, std::string title, const std::string& start_address) {
    register_download_slots(app);

    std::string window_address = start_address;
    if (shared_signin::shared_signin_enabled()) {
        if (auto session = run_start_handoff(start_address)) window_address = std::move(*session);
    } else {
        signin_log("start: off");
    }

    shell::WebviewUrl address = shell::WebviewUrl::local("index.html");
    if (begins_with_http(window_address)) {
        auto parsed = url::parse(window_address);
        if (!parsed) shell::fatal("invalid start address: " + std::string(url::to_string(parsed.error())));
        address = shell::WebviewUrl::external(parsed->href());
    }

    const std::string script = main_init_prefix(start_address, boot_language()) + std::string(bridge_script());
    auto window = shell::WindowBuilder("main", address)
                      .title(std::move(title))
                      .inner_size(kDefaultInnerSize.width, kDefaultInnerSize.height)
                      .min_inner_size(480, 360)
                      .maximized(true)
                      .visible(true)
                      .drag_drop_handling(false)
                      .init_script(script)
                      .build(app);
    if (!window) return std::unexpected(window.error());

    (void)window->with_webview(apply_webkit_settings);
    if (begins_with_http(start_address)) {
        std::optional<std::string> start_host;
        if (auto parsed = url::parse(start_address)) start_host = parsed->host();
        (void)window->with_webview(
            [start_host](WebKitWebView* view) { connect_permission_handler(start_host, view); });
    }
    // Asked again: the watcher follows the switch as it stands now.
    if (shared_signin::shared_signin_enabled()) start_signin_watcher(app, *window, start_address);
    return {};
}

}  // namespace vorla
