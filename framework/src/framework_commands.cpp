// The framework's own commands and the manifests that name them.
#include "core.h"

#include "framework_embedded.h"

namespace shell {

namespace {

enum class Granted { Default, No };

struct FrameworkCommand {
    const char* area;
    const char* name;  // the permission id is "allow-" + name with "_" as "-"
    Granted granted;
    std::function<void(AppCore&, Invoke&)> run;
};

std::string key(const FrameworkCommand& c) { return std::string("shell:") + c.area + "|" + c.name; }

template <class T>
void answer(Invoke& call, const std::expected<T, std::string>& result) {
    if (!result) return call.resolver.reject(result.error());
    if constexpr (std::is_same_v<T, void>) call.resolver.resolve(nullptr);
    else if constexpr (std::is_same_v<T, LogicalSize>) call.resolver.resolve(json{{"width", result->width}, {"height", result->height}});
    else call.resolver.resolve(json(*result));
}

// The calling window, or the window named by an optional `label` argument.
std::optional<Window> target(AppCore& core, Invoke& call) {
    auto label = args::optional<std::string>(call, "label");
    if (!label) {
        call.resolver.reject(label.error());
        return std::nullopt;
    }
    if (!*label) return call.window;
    if (!core.find(**label)) {
        call.resolver.reject("window not found");
        return std::nullopt;
    }
    return Window(core.shared_from_this(), **label);
}

// Windows and web views share their labels: one of each per window.
void all_labels(AppCore& core, Invoke& call) {
    json labels = json::array();
    for (const auto& [label, entry] : core.windows) labels.push_back(label);
    call.resolver.resolve(std::move(labels));
}

template <class F>
std::function<void(AppCore&, Invoke&)> window_query(F query) {
    return [query](AppCore& core, Invoke& call) {
        if (auto w = target(core, call)) answer(call, query(*w));
    };
}

const std::vector<FrameworkCommand>& commands() {
    static const std::vector<FrameworkCommand> table = {
        {"app", "name", Granted::Default,
         [](AppCore& core, Invoke& call) { call.resolver.resolve(core.config.package_name); }},
        {"app", "version", Granted::Default,
         [](AppCore& core, Invoke& call) { call.resolver.resolve(core.config.package_version.to_string()); }},
        {"app", "identifier", Granted::Default,
         [](AppCore& core, Invoke& call) { call.resolver.resolve(core.config.identifier); }},

        {"event", "listen", Granted::Default,
         [](AppCore& core, Invoke& call) {
             auto event = args::required<std::string>(call, "event");
             if (!event) return call.resolver.reject(event.error());
             call.resolver.resolve(core.next_listener_id++);
         }},
        {"event", "unlisten", Granted::Default,
         [](AppCore&, Invoke& call) {
             auto id = args::required<std::uint64_t>(call, "id");
             if (!id) return call.resolver.reject(id.error());
             call.resolver.resolve(nullptr);
         }},
        {"event", "emit", Granted::Default,
         [](AppCore& core, Invoke& call) {
             auto event = args::required<std::string>(call, "event");
             if (!event) return call.resolver.reject(event.error());
             auto payload = args::optional<json>(call, "payload");
             if (!payload) return call.resolver.reject(payload.error());
             core.emit(*event, std::move(*payload).value_or(json()));
             call.resolver.resolve(nullptr);
         }},

        {"window", "labels", Granted::Default, all_labels},
        {"window", "current_label", Granted::Default,
         [](AppCore&, Invoke& call) { call.resolver.resolve(call.window.label()); }},
        {"window", "title", Granted::Default, window_query([](const Window& w) { return w.title(); })},
        {"window", "inner_size", Granted::Default, window_query([](const Window& w) { return w.inner_size(); })},
        {"window", "is_visible", Granted::Default, window_query([](const Window& w) { return w.is_visible(); })},
        {"window", "is_focused", Granted::Default, window_query([](const Window& w) { return w.is_focused(); })},
        {"window", "is_maximized", Granted::Default, window_query([](const Window& w) { return w.is_maximized(); })},
        {"window", "is_fullscreen", Granted::Default, window_query([](const Window& w) { return w.is_fullscreen(); })},
        {"window", "is_decorated", Granted::Default, window_query([](const Window& w) { return w.is_decorated(); })},
        // Changing a window is left to the application's own commands.
        {"window", "close", Granted::No, window_query([](const Window& w) { return w.close(); })},
        {"window", "set_title", Granted::No,
         [](AppCore& core, Invoke& call) {
             auto title = args::required<std::string>(call, "title");
             if (!title) return call.resolver.reject(title.error());
             auto* entry = core.find(call.window.label());
             if (!entry) return call.resolver.reject("window not found");
             gtk_window_set_title(entry->window, title->c_str());
             call.resolver.resolve(nullptr);
         }},

        {"webview", "labels", Granted::Default, all_labels},
    };
    return table;
}

}  // namespace

std::map<std::string, PermissionManifest> framework_manifests() {
    std::map<std::string, PermissionManifest> manifests;
    for (const auto& c : commands()) {
        auto& m = manifests[c.area];
        const std::string id = kebab_case(c.name);
        m.permissions["allow-" + id] = {"allow-" + id, {key(c)}, {}};
        m.permissions["deny-" + id] = {"deny-" + id, {}, {key(c)}};
        if (!m.default_set) m.default_set.emplace();
        if (c.granted == Granted::Default) m.default_set->push_back("allow-" + id);
    }
    PermissionManifest core;
    core.default_set.emplace();
    for (const auto& [name, m] : manifests) core.default_set->push_back(name + ":default");
    manifests["core"] = std::move(core);
    return manifests;
}

bool run_framework_command(AppCore& core, Invoke& call) {
    static const std::map<std::string, const FrameworkCommand*, std::less<>> by_key = [] {
        std::map<std::string, const FrameworkCommand*, std::less<>> m;
        for (const auto& c : commands()) m[key(c)] = &c;
        return m;
    }();
    auto it = by_key.find(call.command);
    if (it == by_key.end()) return false;
    it->second->run(core, call);
    return true;
}

const std::string& global_api_script() {
    static const std::string text(reinterpret_cast<const char*>(framework_js::page_api.data()),
                                  framework_js::page_api.size());
    return text;
}

}  // namespace shell
