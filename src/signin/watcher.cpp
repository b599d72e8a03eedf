#include "signin/watcher.h"

#include "shared_signin/store.h"
#include "signin/log.h"
#include "url/url.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace vorla {

namespace {

// How long a sign-out waits for the engine to clear the data before it loads
// the page anyway.
constexpr std::chrono::seconds kClearingBound{5};

}  // namespace

void clear_then_load(const shell::App& app, const shell::Window& window, const std::string& address) {
    const auto target = url::parse(address);
    auto href = target ? std::optional(target->href()) : std::nullopt;
    // Loaded before the clearing ends, the page could still find the old session's data.
    app.clear_all_browsing_data(kClearingBound, [window, href = std::move(href)](shell::ClearEnd end) {
        if (end == shell::ClearEnd::timed_out) {
            signin_log("clearing this app's data did not finish within 5 s: loading the page anyway");
        } else if (end == shell::ClearEnd::failed) {
            signin_log("clearing this app's data failed: loading the page anyway");
        }
        if (href) (void)window.navigate(*href);
    });
}

bool check_signed_out_elsewhere(const shell::App& app, const shell::Window& window, const std::string& start_address) {
    const shared_signin::SignedOutAt stamp = shared_signin::read_signed_out_at(shared_signin::signin_store_dir());
    // Only the check that moves the stamp acts: a sign-out of our own was
    // taken as seen before its marker could be read.
    if (take_newer_sign_out(stamp)) {
        signin_log("signed out elsewhere: clearing this app's cookies and showing the sign-in wall");
        clear_then_load(app, window, start_address);
    }
    // Fails once the window and its web view are gone.
    auto shown = window.url();
    return shown && url::parse(*shown).has_value();
}

void watch_signin_loop(shell::App app, shell::Window window, std::string start_address) {
    using namespace std::chrono_literals;
    do {
        std::this_thread::sleep_for(1s + 500ms);
    } while (check_signed_out_elsewhere(app, window, start_address));
}

void on_main_window_event(const shell::App& app, const shell::Window& window, const std::string& start_address,
                          shell::WindowEvent event) {
    if (event != shell::WindowEvent::Focused) return;
    (void)check_signed_out_elsewhere(app, window, start_address);
}

void start_signin_watcher(const shell::App& app, const shell::Window& window, const std::string& start_address) {
    (void)window.on_event([app, window, start_address](shell::WindowEvent event) {
        on_main_window_event(app, window, start_address, event);
    });
    try {
        std::thread(watch_signin_loop, app, window, start_address).detach();
    } catch (const std::system_error& error) {
        shell::fatal(std::string("failed to spawn thread: ") + error.what());
    }
}

}  // namespace vorla
