// Windows and their web views: building them and every window operation.
#include "core.h"

#include <algorithm>
#include <tuple>

namespace shell {

namespace {

// Window operations are sent to the GUI thread, look their window up by label in the core and act
// on its GTK window or WebKit view. build_window makes both widgets, files an entry for them under
// the label and connects the GTK signals; the handlers then feed the entry's listeners, or reach
// the core through a weak reference. A Window handle keeps just the core and a label, so it can
// outlast its window, and most of its calls then give this error. set_size, on_configure and
// center share the entry's pending size, which bridges the gap until GTK reports a new size.
constexpr const char* kNotFound = "window not found";

// Listeners are told but cannot veto: their results are not used, and FALSE lets GTK go on to
// destroy the window, which leads to on_destroy.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    for (auto& listener : entry->listeners) listener(WindowEvent::CloseRequested);
    return FALSE;  // let it close
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    for (auto& listener : entry->listeners) listener(WindowEvent::Focused);
    // FALSE passes the event on to GTK's own handler, which tracks the active state that
    // is_focused reads.
    return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    // Only the exact requested size ends the wait. After set_size to 800x600, an event still
    // carrying 640x480 leaves the pending size in place, and the one with 800x600 clears it.
    if (entry->pending_size && *entry->pending_size == std::pair{event->width, event->height}) {
        entry->pending_size.reset();
    }
    return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    for (auto& listener : entry->listeners) listener(WindowEvent::Unfocused);
    return FALSE;
}

// What a signal handler of one window holds: the window by its label, and
// the application without keeping it alive.
struct WindowRef {
    std::weak_ptr<AppCore> core;
    std::string label;
};

// GLib calls this when the signal's closure goes away. Each connection therefore needs a WindowRef
// of its own; sharing one between two signals would free it twice.
void free_window_ref(gpointer data, GClosure*) { delete static_cast<WindowRef*>(data); }

void on_destroy(GtkWidget*, gpointer data) {
    auto* ref = static_cast<WindowRef*>(data);
    // The lock fails once the application is gone, and then there is no window table left to
    // update.
    if (auto core = ref->core.lock()) core->window_destroyed(ref->label);
}

// With the framework's drop handling on, dropped files become an event to
// the page instead of a navigation to the file.
void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                           guint time, gpointer user) {
    gchar** uris = gtk_selection_data_get_uris(data);
    // A drop without URIs, such as plain text, returns before the emission is stopped, so the web
    // view still handles it.
    if (!uris) return;
    json paths = json::array();
    for (gchar** uri = uris; *uri; ++uri) {
        if (GCharPtr path{g_filename_from_uri(*uri, nullptr, nullptr)}) paths.push_back(path.get());
    }
    g_strfreev(uris);
    // Handlers connected this way run before the widget's own, so stopping here keeps WebKit from
    // opening the file. The drag must then be finished by hand; FALSE tells the source not to
    // delete its data.
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    gtk_drag_finish(context, TRUE, FALSE, time);
    auto* ref = static_cast<WindowRef*>(user);
    if (auto core = ref->core.lock()) {
        if (auto* entry = core->find(ref->label)) emit_to(entry->webview, "shell://drag-drop", json{{"paths", paths}});
    }
}

}  // namespace

std::expected<Window, std::string> AppCore::build_window(const WindowBuilder& b) {
    // Both checks come before any widget exists, so a refused build leaves nothing to undo.
    if (windows.contains(b.label_)) return std::unexpected("a window with label `" + b.label_ + "` already exists");
    if (!web_context) return std::unexpected("the web context is not running");

    auto manager = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    auto add_script = [&](const std::string& source) {
        // Runs in the top frame only, before the page's own scripts. The manager takes its own
        // reference, hence the unref below.
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager.get(), script);
        webkit_user_script_unref(script);
    };
    // Scripts run in the order added: the freeze comes first, then the page API, then the
    // builder's scripts, which can rely on both.
    if (config.freeze_prototype) add_script("Object.freeze(Object.prototype);");
    if (config.global_page_api) {
        for (const auto& script : config.page_api_scripts) add_script(script);
    }
    for (const auto& script : b.init_scripts_) add_script(script);

    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window, b.title_.c_str());
    gtk_window_set_default_size(window, static_cast<int>(b.size_.width), static_cast<int>(b.size_.height));
    if (b.min_size_) {
        GdkGeometry hints{};
        hints.min_width = static_cast<int>(b.min_size_->width);
        hints.min_height = static_cast<int>(b.min_size_->height);
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (default_icon) gtk_window_set_icon(window, default_icon.get());
    if (!b.focused_) gtk_window_set_focus_on_map(window, FALSE);

    // The context and the content manager can only be given at construction, so the scripts are
    // gathered before the view is made.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context.get(),
                                              "user-content-manager", manager.get(), nullptr));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    auto entry = std::make_unique<WindowEntry>();
    entry->label = b.label_;
    entry->window = window;
    entry->webview = view;
    // Kept beside the GTK hint because set_size clamps by these numbers itself.
    if (b.min_size_) {
        entry->min_width = static_cast<int>(b.min_size_->width);
        entry->min_height = static_cast<int>(b.min_size_->height);
    }
    // The entry lives on the heap, so this pointer stays good after the move into the table. The
    // four handlers given it need the entry to live as long as they can fire.
    WindowEntry* raw = entry.get();
    windows.emplace(b.label_, std::move(entry));

    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), raw);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), raw);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), raw);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), raw);
    // A weak reference, so that an open window does not keep the application alive.
    g_signal_connect_data(window, "destroy", G_CALLBACK(on_destroy),
                          new WindowRef{weak_from_this(), b.label_}, free_window_ref, GConnectFlags{});
    if (b.drag_drop_) {
        g_signal_connect_data(view, "drag-data-received", G_CALLBACK(on_drag_data_received),
                              new WindowRef{weak_from_this(), b.label_}, free_window_ref, GConnectFlags{});
    }

    if (b.maximized_) gtk_window_maximize(window);
    // The view is shown even when the window stays hidden, so a later show() has only the
    // top-level window to deal with.
    gtk_widget_show(GTK_WIDGET(view));
    if (b.visible_) {
        gtk_widget_show(GTK_WIDGET(window));
        if (b.focused_) gtk_widget_grab_focus(GTK_WIDGET(view));
    }

    // External addresses are taken as given. A local "index.html" becomes kLocalOrigin +
    // "/index.html", so the value brings no leading slash.
    const std::string uri =
        b.url_.kind == WebviewUrl::Kind::External ? b.url_.value : std::string(kLocalOrigin) + "/" + b.url_.value;
    webkit_web_view_load_uri(view, uri.c_str());
    return Window(shared_from_this(), b.label_);
}

std::expected<Window, std::string> WindowBuilder::build(const App& app) const {
    // The builder is copied into the task, and get() blocks the caller until the window is built
    // or refused.
    return run_on_gui([core = app.core(), builder = *this] { return core->build_window(builder); }).get();
}

// Runs fn on the GUI thread and waits for its result. The label is looked up inside the task, not
// before, because the window may close in between; fn then never runs. The lambda is mutable so
// that fn may move out of its own captures, as on_event does.
template <class R, class F>
std::expected<R, std::string> Window::on_gui(F fn) const {
    return run_on_gui([core = core_, label = label_, fn = std::move(fn)]() mutable -> std::expected<R, std::string> {
        WindowEntry* entry = core->find(label);
        if (!entry) return std::unexpected(kNotFound);
        return fn(*entry);
    }).get();
}

using Done = std::expected<void, std::string>;

Done Window::show() const {
    return on_gui<void>([](WindowEntry& e) -> Done {
        gtk_widget_show(GTK_WIDGET(e.window));
        return {};
    });
}

Done Window::hide() const {
    return on_gui<void>([](WindowEntry& e) -> Done {
        gtk_widget_hide(GTK_WIDGET(e.window));
        return {};
    });
}

Done Window::set_focus() const {
    return on_gui<void>([](WindowEntry& e) -> Done {
        // Also shows the window if it was hidden.
        gtk_window_present(e.window);
        return {};
    });
}

Done Window::close() const {
    return on_gui<void>([](WindowEntry& e) -> Done {
        // Takes the same path as the user's close button, so listeners get CloseRequested. Success
        // means the close was asked for, not that the window is gone.
        gtk_window_close(e.window);
        return {};
    });
}

Done Window::maximize() const {
    return on_gui<void>([](WindowEntry& e) -> Done {
        gtk_window_maximize(e.window);
        return {};
    });
}

Done Window::unmaximize() const {
    return on_gui<void>([](WindowEntry& e) -> Done {
        gtk_window_unmaximize(e.window);
        return {};
    });
}

Done Window::set_fullscreen(bool on) const {
    return on_gui<void>([on](WindowEntry& e) -> Done {
        if (on) gtk_window_fullscreen(e.window);
        else gtk_window_unfullscreen(e.window);
        return {};
    });
}

Done Window::set_decorations(bool on) const {
    return on_gui<void>([on](WindowEntry& e) -> Done {
        gtk_window_set_decorated(e.window, on);
        return {};
    });
}

Done Window::set_size(LogicalSize size) const {
    return on_gui<void>([size](WindowEntry& e) -> Done {
        // Written as a negated test so that NaN is refused too, since every comparison with it is
        // false.
        if (!(size.width >= 1 && size.height >= 1)) return std::unexpected("invalid window size");
        // Fractions are cut off and the minimum wins: 300.9 with a minimum of 400 gives 400. GTK
        // would hold the window to the minimum anyway, and an unclamped pending size would then
        // never match the reported one.
        const int width = std::max(static_cast<int>(size.width), e.min_width);
        const int height = std::max(static_cast<int>(size.height), e.min_height);
        gtk_window_resize(e.window, width, height);
        e.pending_size = std::pair{width, height};
        return {};
    });
}

Done Window::center() const {
    return on_gui<void>([](WindowEntry& e) -> Done {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(e.window));
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(e.window));
        // A window not yet realized has no GdkWindow, so the primary monitor is tried, then the
        // first; some displays name no primary.
        GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
        if (!monitor) monitor = gdk_display_get_primary_monitor(display);
        if (!monitor) monitor = gdk_display_get_monitor(display, 0);
        if (!monitor) return std::unexpected("no monitor to centre the window on");
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        int width = 0, height = 0;
        gtk_window_get_size(e.window, &width, &height);
        // Right after set_size GTK may still report the old size, which would put the window off
        // centre.
        if (e.pending_size) std::tie(width, height) = *e.pending_size;
        // The monitor's origin counts on multi-monitor desktops: with x 1920, width 1920 and a
        // window 800 wide, the left edge is 1920 + 560 = 2480. A window wider than the monitor
        // starts left of it.
        gtk_window_move(e.window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
        return {};
    });
}

Done Window::navigate(const std::string& url) const {
    return on_gui<void>([url](WindowEntry& e) -> Done {
        webkit_web_view_load_uri(e.webview, url.c_str());
        return {};
    });
}

std::expected<std::string, std::string> Window::url() const {
    return on_gui<std::string>([](WindowEntry& e) -> std::expected<std::string, std::string> {
        const char* uri = webkit_web_view_get_uri(e.webview);
        if (!uri) return std::unexpected("the web view shows no address");
        return std::string(uri);
    });
}

std::expected<std::string, std::string> Window::title() const {
    return on_gui<std::string>([](WindowEntry& e) -> std::expected<std::string, std::string> {
        const char* t = gtk_window_get_title(e.window);
        return std::string(t ? t : "");
    });
}

std::expected<LogicalSize, std::string> Window::inner_size() const {
    return on_gui<LogicalSize>([](WindowEntry& e) -> std::expected<LogicalSize, std::string> {
        int w = 0, h = 0;
        gtk_window_get_size(e.window, &w, &h);
        return LogicalSize{static_cast<double>(w), static_cast<double>(h)};
    });
}

std::expected<bool, std::string> Window::is_visible() const {
    return on_gui<bool>([](WindowEntry& e) -> std::expected<bool, std::string> {
        // This is the widget's own shown flag; a minimized or covered window still counts as
        // visible.
        return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(e.window)));
    });
}

std::expected<bool, std::string> Window::is_focused() const {
    return on_gui<bool>([](WindowEntry& e) -> std::expected<bool, std::string> {
        return static_cast<bool>(gtk_window_is_active(e.window));
    });
}

std::expected<bool, std::string> Window::is_maximized() const {
    return on_gui<bool>([](WindowEntry& e) -> std::expected<bool, std::string> {
        return static_cast<bool>(gtk_window_is_maximized(e.window));
    });
}

std::expected<bool, std::string> Window::is_fullscreen() const {
    return on_gui<bool>([](WindowEntry& e) -> std::expected<bool, std::string> {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(e.window));
        // The state lives on the GdkWindow, so a window not yet realized reports false.
        return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
    });
}

std::expected<bool, std::string> Window::is_decorated() const {
    return on_gui<bool>([](WindowEntry& e) -> std::expected<bool, std::string> {
        return static_cast<bool>(gtk_window_get_decorated(e.window));
    });
}

Done Window::with_webview(std::function<void(WebKitWebView*)> fn) const {
    auto core = core_;
    auto label = label_;
    // Queued, not run inline, so a step added during set-up runs once the loop takes it.
    post_to_gui([core, label, fn = std::move(fn)] {
        // Success is returned before this runs, so a window that is gone by then means fn is
        // silently skipped.
        if (WindowEntry* entry = core->find(label)) fn(entry->webview);
    });
    return {};
}

Done Window::on_event(std::function<void(WindowEvent)> listener) const {
    return on_gui<void>([listener = std::move(listener)](WindowEntry& e) mutable -> Done {
        // Listeners belong to the entry and are called on the GUI thread in the order added; there
        // is no way here to remove one.
        e.listeners.push_back(std::move(listener));
        return {};
    });
}

}  // namespace shell
