#include "signin_modes.h"

#include "shared_signin/shared_signin.h"

#include <algorithm>
#include <csignal>
#include <cstdio>

namespace vorla {

namespace ss = shared_signin;

std::optional<SigninMode> find_signin_mode(const std::vector<std::string>& args) {
    auto given = [&](const char* flag) { return std::find(args.begin(), args.end(), flag) != args.end(); };
    if (given("--vorla-signin-state")) return SigninMode::state;
    if (given("--vorla-signout")) return SigninMode::signout;
    return std::nullopt;
}

namespace {

// The shared record stays.
constexpr int kSignOutFailed = 2;
// The record is gone and the server was asked, but the marker could not be
// advanced, so no running program follows.
constexpr int kSignOutNotTold = 3;

void print_line(std::FILE* stream, const std::string& text) {
    const std::string line = text + "\n";
    (void)std::fwrite(line.data(), 1, line.size(), stream);
    (void)std::fflush(stream);
}

int sign_out() {
    auto context = ss::make_signin_context();
    auto forgotten = ss::forget_shared(context);
    if (!forgotten && forgotten.error() == ss::ForgetError::no_marker) {
        // Done here, but not everywhere: a status of its own, since 2 says
        // that the record stays.
        print_line(stderr, "shared sign-in: signed out here, but the other programs were not told (no-marker)");
        return kSignOutNotTold;
    }
    if (!forgotten) {
        print_line(stderr, std::string("shared sign-in: sign-out failed (") + ss::forget_error_code(forgotten.error()) +
                               ")");
        return kSignOutFailed;
    }
    print_line(stdout, forgotten->had_record ? "shared sign-in: signed out (record removed)"
                                             : "shared sign-in: signed out (no record)");
    return 0;
}

int report_state() {
    auto context = ss::make_signin_context();
    // A keyring that cannot be read counts as signed out.
    auto record = ss::load_shared_record(context);
    print_line(stdout, record && *record ? "shared sign-in: signed in" : "shared sign-in: signed out");
    return 0;
}

}  // namespace

std::optional<int> run_signin_mode(const std::vector<std::string>& args) {
    const auto mode = find_signin_mode(args);
    if (!mode) return std::nullopt;
    // A reader that went away must not turn the status into a signal.
    std::signal(SIGPIPE, SIG_IGN);
    return *mode == SigninMode::state ? report_state() : sign_out();
}

}  // namespace vorla
