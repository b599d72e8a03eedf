// The shell's framework, context and dispatcher running inside the test
// process, so a test can open windows with any label on any page and drive
// the GTK loop itself while the test server collects what pages report.
#pragma once

#include "framework/app.h"

#include <chrono>
#include <functional>

namespace e2e {

// Built once per process, on the first call, on the calling (GUI) thread.
shell::App& in_process_app();

// Runs the GTK loop until done() holds or the time is up; returns done().
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

}  // namespace e2e
