/*
 * Reads the command line and the environment to settle how the program starts. Unusable input is
 * not reported as an error: a bad address gives way to the panel address, a missing locale to the
 * English title. LANGUAGE can override the locale for the title, except when that locale is C or
 * POSIX. The WebKit defaults go into the process environment, so they must be set before WebKit
 * reads it.
 */
#include "startup.h"

#include "context/settings.h"
#include "shared_signin/text.h"
#include "url/url.h"

#include <cstdlib>
#include <optional>

namespace vorla {

using shared_signin::is_valid_utf8;
using shared_signin::trim_white_space;

std::string choose_start_address(const std::vector<std::string>& args) {
    std::string fallback = panel_address();
    if (args.size() < 2) return fallback;
    const std::string& candidate = args[1];
    // Text the page would see must be valid UTF-8; anything else is no address.
    if (!is_valid_utf8(candidate)) return fallback;
    auto parsed = url::parse(candidate);
    if (!parsed || !is_on_panel_host(*parsed)) return fallback;
    return candidate;
}

namespace {

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

}  // namespace

bool is_persian_locale(std::string_view value) {
    std::string v(trim_white_space(value));
    if (v.empty()) return false;
    // "fa_IR.UTF-8" is reduced to "fa". The whole language part is compared, so "fao" does not
    // match.
    v = v.substr(0, v.find_first_of("_.@-"));
    for (auto& c : v) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return v == "fa" || v == "fas" || v == "per" || v == "pes" || v == "prs";
}

std::string window_title_for_locale() {
    static constexpr const char* kEnglish = "Brimlet";
    static constexpr const char* kPersian = "\u0628\u0631\u06cc\u0645\u0644\u062a";
    std::optional<std::string> locale;
    // The first variable that is not blank decides, so LC_ALL=C gives the English title whatever
    // LANG says.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (auto value = env_text(name)) {
            std::string trimmed(trim_white_space(*value));
            if (!trimmed.empty()) {
                locale = std::move(trimmed);
                break;
            }
        }
    }
    if (!locale) return kEnglish;
    if (*locale == "C" || *locale == "POSIX" || locale->starts_with("C.")) return kEnglish;

    std::string tested = *locale;
    if (auto language = env_text("LANGUAGE")) {
        std::string trimmed(trim_white_space(*language));
        std::size_t start = 0;
        // Takes the first entry that is not blank: ":fa:en" skips the empty piece and tests "fa".
        // After a trailing colon start equals size(), where substr is still valid and gives an
        // empty piece.
        while (!trimmed.empty() && start <= trimmed.size()) {
            std::size_t colon = trimmed.find(':', start);
            std::string piece(trim_white_space(std::string_view(trimmed).substr(start, colon - start)));
            if (!piece.empty()) {
                tested = std::move(piece);
                break;
            }
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
    }
    return is_persian_locale(tested) ? kPersian : kEnglish;
}

void apply_webview_env_defaults() {
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", /*overwrite=*/0);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", /*overwrite=*/0);
}

}  // namespace vorla
