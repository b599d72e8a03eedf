// Internal state of the application, owned by the GUI thread.
#pragma once

#include "framework/app.h"
#include "framework/gobject.h"
#include "ipc_call.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>

namespace shell {

struct WindowEntry {
    std::string label;
    GtkWindow* window = nullptr;        // owned by GTK's toplevel list
    WebKitWebView* webview = nullptr;   // child of window
    std::vector<std::function<void(WindowEvent)>> listeners;
    int min_width = 0, min_height = 0;
    // A size asked for that the window system has not confirmed yet; GTK
    // reports the old size until it has.
    std::optional<std::pair<int, int>> pending_size;
};

class AppCore : public std::enable_shared_from_this<AppCore> {
public:
    AppConfig config;
    CommandHandler handler;
    SetupHook setup;
    Runtime runtime;

    GRef<WebKitWebContext> web_context;
    GRef<GdkPixbuf> default_icon;
    GMainLoop* loop = nullptr;
    int exit_code = 0;

    // GUI thread only.
    std::map<std::string, std::unique_ptr<WindowEntry>> windows;
    WindowEntry* find(const std::string& label) const;
    WindowEntry* find(WebKitWebView* view) const;

    // The id the next `event|listen` call gets; each page keeps its own
    // listeners, and every event goes to every web view.
    std::uint64_t next_listener_id = 1;

    std::mutex state_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states;

    void start_web_context();
    std::expected<Window, std::string> build_window(const WindowBuilder& builder);
    void emit(const std::string& event, const json& payload);
    void emit_text(const std::string& event, const std::string& payload_json);
    void quit(int code);
    void window_destroyed(const std::string& label);
};

// When an answer has reached the page's script. The engine reads a finished
// response to its end and then tells the web process that it is complete; a
// script evaluated in that web view after that point is handled by the web
// process only after that completion (its messages arrive in order), and its
// result comes back only after the microtasks of the page's promise chain
// have run. So the round trip's return marks delivery.
class Delivery : public std::enable_shared_from_this<Delivery> {
public:
    Delivery(std::weak_ptr<AppCore> core, std::string label) : core_(std::move(core)), label_(std::move(label)) {}
    // Any thread: the engine has taken the whole answer (or dropped the call).
    void answer_sent();
    // Any thread: fn runs on the GUI thread once delivered.
    void then(std::function<void()> fn);

private:
    void round_trip();
    void confirmed();
    static void on_round_trip(GObject* view, GAsyncResult* result, gpointer data);

    std::weak_ptr<AppCore> core_;
    std::string label_;
    std::mutex mutex_;
    bool sent_ = false;
    bool asked_ = false;
    bool confirmed_ = false;
    std::vector<std::function<void()>> waiting_;
};

// Serves the embedded pages.
void register_local_scheme(AppCore& core);
// Carries page calls to the capability check and the command handler.
void register_ipc_scheme(AppCore& core);
// The framework's own commands; false when `call.command` is not one of them.
bool run_framework_command(AppCore& core, Invoke& call);

// JSON text that never throws on invalid UTF-8 (it becomes U+FFFD).
std::string to_json_text(const json& value);

// Hands an event to the page API's listeners of one web view.
void emit_to(WebKitWebView* view, const std::string& event, const json& payload);
// The same with a payload already written as JSON text (for keys in their own order).
void emit_text_to(WebKitWebView* view, const std::string& event, const std::string& payload_json);

}  // namespace shell
