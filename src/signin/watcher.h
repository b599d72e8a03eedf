// The sign-out watcher: follows a sign-out made by another program, by the
// command line or by this program's own forget, by clearing the main
// window's website data and loading the start address again.
#pragma once

#include "framework/app.h"

#include <string>

namespace vorla {

// Clears the web views' data and, once the engine has finished (or after 5 s,
// logged), loads the address in the window; an address that does not parse is
// not loaded.
void clear_then_load(const shell::App& app, const shell::Window& window, const std::string& address);

// Acts once the marker is newer than the stamp this process last saw. True
// while the window's web view still answers.
bool check_signed_out_elsewhere(const shell::App& app, const shell::Window& window, const std::string& start_address);

// Checks every 1.5 s until the web view is gone.
void watch_signin_loop(shell::App app, shell::Window window, std::string start_address);

// Checks whenever the window gains the focus.
void on_main_window_event(const shell::App& app, const shell::Window& window, const std::string& start_address,
                          shell::WindowEvent event);

// The focus listener on the main window and a plain detached thread running
// the loop, each with its own copies; a thread that cannot start is fatal.
void start_signin_watcher(const shell::App& app, const shell::Window& window, const std::string& start_address);

}  // namespace vorla
