// The shell's entry point.
#include "context/context.h"
#include "dispatcher.h"
#include "setup.h"
#include "signin_modes.h"
#include "startup.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

void* build_context_thread(void* out) {
    *static_cast<std::optional<vorla::GeneratedContext>*>(out) = vorla::build_generated_context();
    return nullptr;
}

// Built on a thread of its own, so its stack is a known 8 MiB whatever the
// main thread was given.
vorla::GeneratedContext build_context() {
    std::optional<vorla::GeneratedContext> context;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u * 1024 * 1024);
    pthread_t thread;
    if (int rc = pthread_create(&thread, &attr, build_context_thread, &context); rc != 0) {
        shell::fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    }
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
    return std::move(*context);
}

}  // namespace

int main(int argc, char** argv) {
    vorla::GeneratedContext context = build_context();
    std::vector<std::string> args(argv, argv + argc);
    // Before anything of the GUI, so the modes need no display.
    if (auto status = vorla::run_signin_mode(args)) std::exit(*status);

    vorla::apply_webview_env_defaults();
    const std::string start_address = vorla::choose_start_address(args);
    std::string title = vorla::window_title_for_locale();

    auto app = shell::Builder()
                   .invoke_handler(vorla::invoke_handler)
                   .setup([title = std::move(title), start_address](shell::App& app) mutable {
                       return vorla::setup_shell(app, std::move(title), start_address);
                   })
                   .build(std::move(context.app));
    if (!app) shell::fatal("error while running vorla desktop shell: " + app.error());
    std::exit(shell::run(*app));
}
