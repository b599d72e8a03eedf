#include "in_process.h"

#include "context/context.h"
#include "dispatcher.h"

#include <gtk/gtk.h>

#include <memory>
#include <thread>

namespace e2e {

shell::App& in_process_app() {
    static std::unique_ptr<shell::App> app = [] {
        setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
        setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
        auto built = shell::Builder().invoke_handler(vorla::invoke_handler).build(
            vorla::build_generated_context().app);
        if (!built) shell::fatal("in-process app: " + built.error());
        return std::make_unique<shell::App>(std::move(*built));
    }();
    return *app;
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace e2e
