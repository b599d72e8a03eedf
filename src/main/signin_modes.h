// The command-line sign-in modes: sign out, or report the shared sign-in
// state, without a window or a display.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vorla {

enum class SigninMode { state, signout };

// Every argument, the program's name included, is compared whole and
// case-sensitively; the state flag wins over the sign-out flag.
std::optional<SigninMode> find_signin_mode(const std::vector<std::string>& args);

// Runs the mode chosen by the arguments and gives its exit status; none when
// no flag is present.
std::optional<int> run_signin_mode(const std::vector<std::string>& args);

}  // namespace vorla
