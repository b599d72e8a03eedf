// The application: GTK start-up, the shared web context, the event loop,
// managed state, events to pages and the exit request.
#include "core.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
// GTK, WebKit and the libraries under them are built without frame pointers:
// only the slow unwinder follows their allocations back to who made them, which
// telling their leaks from ours needs.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
#endif

namespace shell {

std::string to_json_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

Resolver::State::~State() {
    // Settled by nobody: the page must still get an answer.
    if (!done.exchange(true)) settle(false, json("the command ended without an answer"));
}

void Resolver::settle(bool ok, json value) const {
    if (!state_ || state_->done.exchange(true)) return;
    state_->settle(ok, std::move(value));
}

void settle_on_blocking_pool(std::shared_ptr<Invoke> call, BlockingPart part,
                             std::function<void(Invoke&, const Answer&)> then) {
    // Answers for a part the pool drops unrun.
    struct Pending {
        std::shared_ptr<Invoke> call;
        BlockingPart part;
        std::function<void(Invoke&, const Answer&)> then;
        bool ran = false;
        ~Pending() {
            if (!ran) call->resolver.reject(std::move(part.if_lost));
        }
    };
    auto pending = std::make_shared<Pending>(call, std::move(part), std::move(then));
    call->app.runtime().spawn_blocking([pending] {
        pending->ran = true;
        Answer answer;
        try {
            answer = pending->part.work();
        } catch (...) {
            // Whatever went wrong, the page gets the command's one text for it.
            answer = std::unexpected(pending->part.if_lost);
        }
        Invoke& invoke = *pending->call;
        if (answer) invoke.resolver.resolve(*answer);
        else invoke.resolver.reject(answer.error());
        if (pending->then) pending->then(invoke, answer);
    });
}

WindowEntry* AppCore::find(const std::string& label) const {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
}

WindowEntry* AppCore::find(WebKitWebView* view) const {
    for (const auto& [label, entry] : windows) {
        if (entry->webview == view) return entry.get();
    }
    return nullptr;
}

namespace {

std::string data_home() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') return xdg;
    return std::string(g_get_home_dir()) + "/.local/share";
}

}  // namespace

void AppCore::start_web_context() {
    const std::string folder = data_home() + "/" + config.identifier;
    auto manager = GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", folder.c_str(), "base-cache-directory", folder.c_str(), nullptr));
    web_context = GRef<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
    const std::string cookies = folder + "/cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(web_context.get()),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    register_local_scheme(*this);
    register_ipc_scheme(*this);

    if (config.default_icon.width > 0 &&
        config.default_icon.pixels.size() ==
            static_cast<std::size_t>(config.default_icon.width) * config.default_icon.height * 4) {
        GBytes* bytes = g_bytes_new_static(config.default_icon.pixels.data(), config.default_icon.pixels.size());
        default_icon = GRef<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
            bytes, GDK_COLORSPACE_RGB, TRUE, 8, config.default_icon.width, config.default_icon.height,
            config.default_icon.width * 4));
        g_bytes_unref(bytes);
    }
}

void emit_to(WebKitWebView* view, const std::string& event, const json& payload) {
    emit_text_to(view, event, to_json_text(payload));
}

void emit_text_to(WebKitWebView* view, const std::string& event, const std::string& payload_json) {
    const std::string script =
        "window.__SHELL__&&window.__SHELL__.event._emit(" + to_json_text(json(event)) + "," + payload_json + ");";
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void AppCore::emit(const std::string& event, const json& payload) { emit_text(event, to_json_text(payload)); }

void AppCore::emit_text(const std::string& event, const std::string& payload_json) {
    for (const auto& [label, entry] : windows) emit_text_to(entry->webview, event, payload_json);
}

void AppCore::quit(int code) {
    exit_code = code;
    if (loop) g_main_loop_quit(loop);
}

void AppCore::window_destroyed(const std::string& label) {
    auto it = windows.find(label);
    if (it == windows.end()) return;
    auto entry = std::move(it->second);
    windows.erase(it);
    for (auto& listener : entry->listeners) listener(WindowEvent::Destroyed);
    if (windows.empty()) quit(0);
}

const AppConfig& App::config() const { return core_->config; }
Runtime& App::runtime() const { return core_->runtime; }

std::optional<Window> App::window(const std::string& label) const {
    bool exists = run_on_gui([core = core_, label] { return core->find(label) != nullptr; }).get();
    if (!exists) return std::nullopt;
    return Window(core_, label);
}

std::vector<std::string> App::window_labels() const {
    return run_on_gui([core = core_] {
        std::vector<std::string> labels;
        for (const auto& [label, entry] : core->windows) labels.push_back(label);
        return labels;
    }).get();
}

std::shared_ptr<void> App::lookup(std::type_index type) const {
    std::lock_guard lock(core_->state_mutex);
    auto it = core_->states.find(type);
    return it == core_->states.end() ? nullptr : it->second;
}

void App::insert(std::type_index type, std::shared_ptr<void> value) const {
    std::lock_guard lock(core_->state_mutex);
    core_->states.emplace(type, std::move(value));  // the first value of a type stays
}

void App::emit(const std::string& event, const json& payload) const {
    post_to_gui([core = core_, event, payload] { core->emit(event, payload); });
}

void App::emit(const std::string& event, const nlohmann::ordered_json& payload) const {
    std::string text = payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    post_to_gui([core = core_, event, text = std::move(text)] { core->emit_text(event, text); });
}

void App::exit(int code) const {
    post_to_gui([core = core_, code] { core->quit(code); });
}

namespace {

// One clearing: whichever of its end and its bound comes first settles it.
struct Clearing {
    std::function<void(ClearEnd)> then;
    guint bound_source = 0;
    bool settled = false;

    void settle(ClearEnd end) {
        if (std::exchange(settled, true)) return;
        if (bound_source) g_source_remove(std::exchange(bound_source, 0));
        auto next = std::move(then);
        next(end);
    }
};

void on_data_cleared(GObject* manager, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<Clearing>> clearing(static_cast<std::shared_ptr<Clearing>*>(data));
    GError* raw = nullptr;
    const bool cleared = webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result, &raw);
    GErrorPtr discarded{raw};  // the caller learns only that it failed
    (*clearing)->settle(cleared ? ClearEnd::finished : ClearEnd::failed);
}

gboolean on_clearing_bound(gpointer data) {
    auto& clearing = *static_cast<std::shared_ptr<Clearing>*>(data);
    clearing->bound_source = 0;  // this source ends by returning
    clearing->settle(ClearEnd::timed_out);
    return G_SOURCE_REMOVE;
}

void free_clearing(gpointer data) { delete static_cast<std::shared_ptr<Clearing>*>(data); }

}  // namespace

void App::clear_all_browsing_data(std::chrono::milliseconds bound,
                                  std::function<void(ClearEnd)> then) const {
    post_to_gui([core = core_, bound, then = std::move(then)]() mutable {
        auto clearing = std::make_shared<Clearing>();
        clearing->then = std::move(then);
        auto* manager = webkit_web_context_get_website_data_manager(core->web_context.get());
        if (!manager) return clearing->settle(ClearEnd::failed);
        clearing->bound_source = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(bound.count()),
                                                    on_clearing_bound, new std::shared_ptr<Clearing>(clearing),
                                                    free_clearing);
        webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, on_data_cleared,
                                          new std::shared_ptr<Clearing>(clearing));
    });
}

namespace {

std::string no_display_message() {
    std::string message = "Failed to initialize gtk backend!: cannot open display: ";
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* x11 = std::getenv("DISPLAY");
    if ((!wayland || !*wayland) && (!x11 || !*x11)) return message + "neither DISPLAY nor WAYLAND_DISPLAY is set";
    std::string tried;
    if (wayland && *wayland) tried = std::string("WAYLAND_DISPLAY=") + wayland;
    if (x11 && *x11) tried += (tried.empty() ? "" : " ") + std::string("DISPLAY=") + x11;
    return message + tried;
}

}  // namespace

std::expected<App, std::string> Builder::build(AppConfig config) {
    // Large calls (the chunks of a download) are freed as soon as their
    // command is done. glibc's sliding threshold soon serves blocks of that
    // size from the heap, where freed ones stay resident; a fixed threshold
    // keeps them mapped apart and gives them back at once.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    // The program name becomes the windows' class (WM_CLASS) and, under
    // Wayland, their app id: the identifier, which also names the desktop
    // entry, so a dock or task bar matches a window to its launcher.
    if (!config.identifier.empty()) g_set_prgname(config.identifier.c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
        // No display is the user's situation, not the program's fault: one line
        // and status 1, as gtk_init ends, and no core file.
        std::fprintf(stderr, "%s\n", no_display_message().c_str());
        std::exit(1);
    }
    // GDK's default class capitalises the name; the identifier itself, as
    // GTK 4 programs have it, matches the desktop entry exactly.
    if (!config.identifier.empty()) gdk_set_program_class(config.identifier.c_str());
    set_gui_thread();
    auto core = std::make_shared<AppCore>();
    core->config = std::move(config);
    core->handler = std::move(handler_);
    core->setup = std::move(setup_);
    core->start_web_context();
    return App(core);
}

int run(App& app) {
    auto& core = *app.core();
    core.loop = g_main_loop_new(nullptr, FALSE);
    if (core.setup) {
        if (auto result = core.setup(app); !result) fatal("Failed to setup app: " + result.error());
    }
    g_main_loop_run(core.loop);
    g_main_loop_unref(core.loop);
    core.loop = nullptr;
    return core.exit_code;
}

}  // namespace shell
