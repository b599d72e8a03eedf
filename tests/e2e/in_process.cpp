/*
 * Holds one shell app for the whole test process, and turns the GTK main loop on the caller's
 * thread until a condition holds or time runs out.
 */
#include "in_process.h"

#include "context/context.h"
#include "dispatcher.h"

#include <gtk/gtk.h>

#include <memory>

namespace e2e {

shell::App& in_process_app() {
    static std::unique_ptr<shell::App> app = [] {
        // The last argument 0 keeps a value the environment already has.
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
    // done() may depend on other threads, so the loop wakes now and then to ask.
    const guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool result = true;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            result = false;
            break;
        }
        // This call blocks until some source is ready. The 10 ms tick bounds that sleep, so both
        // done() and the deadline are checked again on an otherwise idle loop.
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(tick);
    return result;
}

}  // namespace e2e
