#include "signin/watcher.h"

#include "shared_signin/store.h"
#include "signin/log.h"
#include "url/url.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace vorla {

bool check_signed_out_elsewhere(const shell::App& app, const shell::Window& window, const std::string& start_address) {
    const shared_signin::SignedOutAt stamp = shared_signin::read_signed_out_at(shared_signin::signin_store_dir());
    if (stamp > last_seen_signed_out_at.load()) {
        last_seen_signed_out_at.exchange(stamp);
        signin_log("signed out elsewhere: clearing this app's cookies and showing the sign-in wall");
        (void)app.clear_all_browsing_data();  // best effort, as the reload follows anyway
        if (auto start = url::parse(start_address)) return window.navigate(start->href()).has_value();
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
