/*
 * Carries out the page's window requests: changing the calling window, opening a further window in
 * this process, or starting another instance of the program. Both ways of opening something parse
 * the address first and refuse a host other than the panel's before anything is created. Sizes and
 * labels from the page are not refused but forced into range, so odd values still give a usable
 * window. Commands with nothing to report answer with null.
 */
#include "window_commands.h"

#include "bridge.h"
#include "context/settings.h"
#include "process/process.h"
#include "setup.h"
#include "url/url.h"

#include <algorithm>

namespace vorla {

namespace {

constexpr double kMaxWidth = 7680;
constexpr double kMaxHeight = 4320;

// Maps a window step onto a command result: success becomes null, and a failure keeps its text.
CommandResult done(const std::expected<void, std::string>& step) {
    if (!step) return std::unexpected(step.error());
    return nullptr;
}

bool is_label_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

shell::LogicalSize bounded(std::optional<double> width, std::optional<double> height, double min_width,
                           double min_height) {
    // An absent value takes the default before the limits apply: with minimums 320 and 240, a
    // width of 100 and no height give 320 x 800, and a width of 10000 gives 7680. The argument
    // order matters for NaN: max returns its first argument when the comparison is false, so NaN
    // becomes the minimum.
    return {std::min(kMaxWidth, std::max(min_width, width.value_or(kDefaultInnerSize.width))),
            std::min(kMaxHeight, std::max(min_height, height.value_or(kDefaultInnerSize.height)))};
}

}  // namespace

std::optional<WindowOp> select_window_op(std::string_view op) {
    // The length picks the few names worth comparing; a new operation must go under the case of
    // its exact length, or it is never found.
    switch (op.size()) {
        case 4:
            if (op == "size") return WindowOp::Size;
            break;
        case 5:
            if (op == "close") return WindowOp::Close;
            if (op == "front") return WindowOp::Front;
            break;
        case 6:
            if (op == "framed") return WindowOp::Framed;
            break;
        case 8:
            if (op == "maximize") return WindowOp::Maximize;
            break;
        case 9:
            if (op == "frameless") return WindowOp::Frameless;
            break;
        case 10:
            if (op == "fullscreen") return WindowOp::Fullscreen;
            break;
        default:
            break;
    }
    return std::nullopt;
}

std::string reduce_label(const std::optional<std::string>& label) {
    std::string kept;
    // Bytes of non-ASCII characters are all >= 0x80, so dropping them byte by
    // byte drops exactly those characters.
    for (char c : label.value_or("")) {
        // The limit counts kept characters, not input bytes, so dropped characters use up none of
        // the 48. "My Game!" becomes "MyGame", and so does "My-Game" without its dash; different
        // labels can therefore end up as one.
        if (kept.size() == kMaxLabelLength) break;
        if (is_label_char(c)) kept += c;
    }
    if (kept.empty()) return std::string(kDefaultWindowLabel);
    return kept;
}

shell::LogicalSize window_ctl_size(std::optional<double> width, std::optional<double> height) {
    return bounded(width, height, 320, 240);
}

shell::LogicalSize new_window_size(std::optional<double> width, std::optional<double> height) {
    return bounded(width, height, 480, 360);
}

std::string default_window_title(const std::optional<std::string>& title) { return title.value_or("ورلا"); }

std::string further_window_init_script(std::string_view panel_href) {
    // The address is assigned ahead of the bridge script, so the variable is already set when that
    // script runs.
    return "window.__QV_PANEL_URL=" + quote_init_value(panel_href) + ";\n" + std::string(bridge_script());
}

CommandResult vorla_window_ctl(const shell::Window& window, const WindowCtlArgs& args) {
    auto op = select_window_op(args.op);
    if (!op) return std::unexpected("vorla_window_ctl: unknown op");
    switch (*op) {
        case WindowOp::Size: {
            // Leaving full screen and the maximized state comes before the resize, and centring
            // after it, since the centred position depends on the new size. Only a failed resize
            // is reported.
            const auto size = window_ctl_size(args.width, args.height);
            // The way back from full screen and from the maximized state.
            (void)window.set_fullscreen(false);
            (void)window.unmaximize();
            if (auto resized = window.set_size(size); !resized) return std::unexpected(resized.error());
            (void)window.center();
            return nullptr;
        }
        case WindowOp::Close: return done(window.close());
        case WindowOp::Front:
            (void)window.show();
            // The window is shown first, so that a hidden one can take the focus; the answer
            // depends on the focus step alone.
            return done(window.set_focus());
        case WindowOp::Framed: return done(window.set_decorations(true));
        case WindowOp::Frameless: return done(window.set_decorations(false));
        case WindowOp::Maximize: return done(window.maximize());
        case WindowOp::Fullscreen: return done(window.set_fullscreen(true));
    }
    // Each operation returns inside the switch; this covers a value outside the enumeration.
    return std::unexpected("vorla_window_ctl: unknown op");
}

CommandResult vorla_open_window(const shell::App& app, const OpenWindowArgs& args) {
    auto address = url::parse(args.url);
    if (!address) return std::unexpected("vorla_open_window: bad address");
    if (!is_on_panel_host(*address)) return std::unexpected("vorla_open_window: foreign host refused");

    const std::string label = reduce_label(args.label);
    // A label already in use brings that window to the front and nothing more: the new address,
    // size and title are ignored, and the answer is still success.
    if (auto existing = app.window(label)) {
        (void)existing->show();
        (void)existing->set_focus();
        return nullptr;
    }

    const auto size = new_window_size(args.width, args.height);
    // Loads the parsed address in its normalized form, while the init script names the panel's own
    // address, which may differ from the one opened.
    auto window = shell::WindowBuilder(label, shell::WebviewUrl::external(address->href()))
                      .title(default_window_title(args.title))
                      .inner_size(size.width, size.height)
                      .focused(true)
                      .init_script(further_window_init_script(panel_url().href()))
                      .build(app);
    if (!window) return std::unexpected(window.error());
    (void)window->set_focus();
    return nullptr;
}

CommandResult vorla_open_app_window(const std::string& url) {
    auto address = url::parse(url);
    if (!address) return std::unexpected("bad address");
    if (!is_on_panel_host(*address)) return std::unexpected("foreign host refused");

    auto program = process::own_executable();
    if (!program) return std::unexpected(program.error());
    // The address is the new instance's first argument, the place where choose_start_address looks
    // for it. Output is inherited, so both instances write to the same streams.
    auto pid = process::start({*program, address->href()}, process::Lookup::ExactPath, process::Output::Inherit);
    if (!pid) return std::unexpected(pid.error());
    // Not waited for: the new instance lives on by itself.
    process::reap_when_done(*pid);
    return nullptr;
}

}  // namespace vorla
