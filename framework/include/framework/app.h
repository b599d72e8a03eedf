// The application, its windows and the page-call transport.
#pragma once

#include "framework/config.h"
#include "framework/fatal.h"
#include "framework/runtime.h"

#include <nlohmann/json.hpp>

#include <any>
#include <chrono>
#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <variant>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;

namespace shell {

using json = nlohmann::json;

class App;
class AppCore;

struct LogicalSize {
    double width = 0;
    double height = 0;
};

enum class WindowEvent { Focused, Unfocused, CloseRequested, Destroyed };

// A handle to a window by its label. Cheap to copy and usable from any
// thread: every operation runs on the GUI thread, and a handle whose window
// has closed answers "window not found".
class Window {
public:
    Window(std::shared_ptr<AppCore> core, std::string label) : core_(std::move(core)), label_(std::move(label)) {}
    const std::string& label() const { return label_; }

    std::expected<void, std::string> show() const;
    std::expected<void, std::string> hide() const;
    std::expected<void, std::string> set_focus() const;
    std::expected<void, std::string> close() const;
    std::expected<void, std::string> maximize() const;
    std::expected<void, std::string> unmaximize() const;
    std::expected<void, std::string> set_fullscreen(bool on) const;
    std::expected<void, std::string> set_decorations(bool on) const;
    std::expected<void, std::string> set_size(LogicalSize size) const;
    std::expected<void, std::string> center() const;
    std::expected<void, std::string> navigate(const std::string& url) const;

    std::expected<std::string, std::string> url() const;  // what the web view shows now
    std::expected<std::string, std::string> title() const;
    std::expected<LogicalSize, std::string> inner_size() const;
    std::expected<bool, std::string> is_visible() const;
    std::expected<bool, std::string> is_focused() const;
    std::expected<bool, std::string> is_maximized() const;
    std::expected<bool, std::string> is_fullscreen() const;
    std::expected<bool, std::string> is_decorated() const;

    // Queues fn for the GUI thread with the window's native web view.
    std::expected<void, std::string> with_webview(std::function<void(WebKitWebView*)> fn) const;
    std::expected<void, std::string> on_event(std::function<void(WindowEvent)> listener) const;

private:
    template <class R, class F>
    std::expected<R, std::string> on_gui(F fn) const;

    std::shared_ptr<AppCore> core_;
    std::string label_;
};

// Where a window points its web view.
struct WebviewUrl {
    enum class Kind { External, Local };
    Kind kind = Kind::Local;
    std::string value;  // a serialised absolute URL, or a local path such as "index.html"
    static WebviewUrl external(std::string url) { return {Kind::External, std::move(url)}; }
    static WebviewUrl local(std::string path) { return {Kind::Local, std::move(path)}; }
};

class WindowBuilder {
public:
    WindowBuilder(std::string label, WebviewUrl url) : label_(std::move(label)), url_(std::move(url)) {}
    WindowBuilder& title(std::string t) { title_ = std::move(t); return *this; }
    WindowBuilder& inner_size(double w, double h) { size_ = {w, h}; return *this; }
    WindowBuilder& min_inner_size(double w, double h) { min_size_ = LogicalSize{w, h}; return *this; }
    WindowBuilder& maximized(bool on) { maximized_ = on; return *this; }
    WindowBuilder& visible(bool on) { visible_ = on; return *this; }
    WindowBuilder& focused(bool on) { focused_ = on; return *this; }
    // The framework's own handling of drops onto the web view: when on, file
    // drops become "shell://drag-drop" events instead of reaching the page.
    WindowBuilder& drag_drop_handling(bool on) { drag_drop_ = on; return *this; }
    // Injected into the top frame at document start, before the page's scripts.
    WindowBuilder& init_script(std::string js) { init_scripts_.push_back(std::move(js)); return *this; }

    // Builds on the GUI thread (posting there when called elsewhere).
    std::expected<Window, std::string> build(const App& app) const;

private:
    friend class AppCore;
    std::string label_;
    WebviewUrl url_;
    std::string title_;
    LogicalSize size_{800, 600};
    std::optional<LogicalSize> min_size_;
    bool maximized_ = false;
    bool visible_ = true;
    bool focused_ = true;
    bool drag_drop_ = true;
    std::vector<std::string> init_scripts_;
};

// Tells when the answer to one call has reached the calling page's script.
class Delivery;

// Settles one page call exactly once. A resolver dropped unsettled rejects the
// call, so a page never waits for ever.
class Resolver {
public:
    using Settle = std::function<void(bool ok, json value)>;
    explicit Resolver(Settle settle, std::shared_ptr<Delivery> delivery = nullptr)
        : state_(std::make_shared<State>(std::move(settle), std::move(delivery))) {}
    Resolver(Resolver&&) noexcept = default;
    Resolver& operator=(Resolver&&) noexcept = default;
    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;
    ~Resolver() = default;

    void resolve(json value) const { settle(true, std::move(value)); }
    void reject(std::string text) const { settle(false, json(std::move(text))); }
    bool settled() const { return !state_ || state_->done.load(); }
    // Runs fn on the GUI thread once the settled answer is in the page's
    // script, or can no longer get there (the page or its window went): the
    // moment from which a navigation of that page no longer cuts it off.
    void after_delivery(std::function<void()> fn) const;

private:
    struct State {
        State(Settle s, std::shared_ptr<Delivery> d) : settle(std::move(s)), delivery(std::move(d)) {}
        ~State();
        Settle settle;
        std::shared_ptr<Delivery> delivery;
        std::atomic<bool> done{false};
    };
    void settle(bool ok, json value) const;
    std::shared_ptr<State> state_;
};

// How a clearing of the web views' data ended.
enum class ClearEnd { finished, failed, timed_out };

class App {
public:
    explicit App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

    const AppConfig& config() const;
    Runtime& runtime() const;

    std::optional<Window> window(const std::string& label) const;
    std::vector<std::string> window_labels() const;

    // Managed state, one value per type.
    template <class T>
    bool has_state() const { return lookup(typeid(T)) != nullptr; }
    template <class T>
    void manage(std::shared_ptr<T> value) const { insert(typeid(T), std::move(value)); }
    template <class T>
    std::shared_ptr<T> state() const { return std::static_pointer_cast<T>(lookup(typeid(T))); }

    // Sends an event to every web view.
    void emit(const std::string& event, const json& payload) const;
    // The same for a payload whose keys must reach the page in their own order.
    void emit(const std::string& event, const nlohmann::ordered_json& payload) const;
    // Ends the event loop with this exit status.
    void exit(int code) const;
    // Clears cookies, storage and caches of every web view, then runs `then` on
    // the GUI thread once: when the engine has finished or failed, or when
    // `bound` has passed first.
    void clear_all_browsing_data(std::chrono::milliseconds bound, std::function<void(ClearEnd)> then) const;

    const std::shared_ptr<AppCore>& core() const { return core_; }

private:
    std::shared_ptr<void> lookup(std::type_index type) const;
    void insert(std::type_index type, std::shared_ptr<void> value) const;
    std::shared_ptr<AppCore> core_;
};

// Arguments as the page sent them: a JSON value or a raw byte body.
using Payload = std::variant<json, std::string>;

// One call from a page, as the command handler receives it.
struct Invoke {
    std::string command;
    Payload payload;
    Window window;
    App app;
    std::string webview_label;
    Resolver resolver;
};

// A command's answer: its result, or the text its promise is rejected with.
using Answer = std::expected<json, std::string>;

// The part of a command that waits (on a lock, the network, the keyring, a
// child process). It runs on the blocking pool and its answer settles the call
// there, so no async worker waits for it. `if_lost` is the rejection when it
// gives no answer: the pool dropped it, or it threw.
struct BlockingPart {
    std::function<Answer()> work;
    std::string if_lost;
};
// What the quick first part of such a command gives: the answer itself, or
// the blocking part that will give it.
using AnswerOrBlocking = std::variant<Answer, BlockingPart>;

// Runs the part on the blocking pool and settles the call with its answer
// there, exactly once; `then` follows on that thread with the same answer.
void settle_on_blocking_pool(std::shared_ptr<Invoke> call, BlockingPart part,
                             std::function<void(Invoke&, const Answer&)> then = {});

// Returns true when it takes the call (and so must settle it); false leaves it
// to the framework, which answers "Command {name} not found".
using CommandHandler = std::function<bool(Invoke&)>;
using SetupHook = std::function<std::expected<void, std::string>(App&)>;

class Builder {
public:
    Builder& invoke_handler(CommandHandler handler) { handler_ = std::move(handler); return *this; }
    Builder& setup(SetupHook hook) { setup_ = std::move(hook); return *this; }
    // Starts GTK and the web context. The windows' class and app id are the
    // identifier. No display ends the process: one line on standard error
    // and status 1.
    std::expected<App, std::string> build(AppConfig config);

private:
    CommandHandler handler_;
    SetupHook setup_;
};

// Runs the setup hook, then the event loop until the last window closes (0)
// or an exit request (its code). A failing setup hook is fatal.
int run(App& app);

// A call's long string argument (a download chunk) that its command is done
// with: its buffer serves the next large call body, whose pages then need not
// be mapped and faulted in again. Any other buffer is simply freed.
void reuse_call_buffer(std::string buffer);

// Reading command arguments with the framework's rejection texts.
namespace args {
std::string missing_key(std::string_view command, std::string_view key);
// Required key of type T (std::string, double, float, std::uint64_t, bool, json).
template <class T>
std::expected<T, std::string> required(Invoke& call, std::string_view key);
// Optional key: absent or null gives nullopt.
template <class T>
std::expected<std::optional<T>, std::string> optional(Invoke& call, std::string_view key);
}  // namespace args

}  // namespace shell
