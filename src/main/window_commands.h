// The window commands: the calling window's size and state, further windows,
// further instances of the program.
#pragma once

#include "own_page.h"

#include <optional>
#include <string>
#include <string_view>

namespace vorla {

inline constexpr std::string_view kDefaultWindowLabel = "vorla-game";
inline constexpr std::size_t kMaxLabelLength = 48;

struct WindowCtlArgs {
    std::string op;
    std::optional<double> width;
    std::optional<double> height;
};

struct OpenWindowArgs {
    std::string url;
    std::optional<double> width;
    std::optional<double> height;
    std::optional<std::string> label;
    std::optional<std::string> title;
};

enum class WindowOp { Size, Close, Front, Framed, Frameless, Maximize, Fullscreen };

// The operation named exactly (case-sensitively) by op.
std::optional<WindowOp> select_window_op(std::string_view op);

// ASCII letters, digits, '_' and '-', at most 48 of them; "vorla-game" when
// nothing is left.
std::string reduce_label(const std::optional<std::string>& label);

// "size" on an existing window: 320..7680 x 240..4320, 1280 x 800 by default.
shell::LogicalSize window_ctl_size(std::optional<double> width, std::optional<double> height);
// A new window: 480..7680 x 360..4320, 1280 x 800 by default.
shell::LogicalSize new_window_size(std::optional<double> width, std::optional<double> height);

// The title argument when given (also ""), else the platform's name.
std::string default_window_title(const std::optional<std::string>& title);

// "window.__QV_PANEL_URL=" + the quoted panel address + ";\n" + the bridge script.
std::string further_window_init_script(std::string_view panel_href);

CommandResult vorla_window_ctl(const shell::Window& window, const WindowCtlArgs& args);
CommandResult vorla_open_window(const shell::App& app, const OpenWindowArgs& args);
CommandResult vorla_open_app_window(const std::string& url);

}  // namespace vorla
