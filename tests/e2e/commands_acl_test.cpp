// Which pages, in which windows, reach which commands: the capability rules
// and the dispatcher as a page meets them in a real web view.
#include "in_process.h"
#include "shell_fixture.h"

#include <map>

namespace e2e {
namespace {

// The commands every case calls: one of the application's own, a granted
// framework query, an ungranted framework command and a name with no body.
const std::vector<std::string> kCommands = {"vorla_app_ready", "vorla_gate_open", "shell:app|name",
                                            "shell:window|close", "sulo_devtools"};

// A JSON array is also a valid script array, so the list can be pasted straight into the driver's
// loop.
std::string commands_js() {
    json list = kCommands;
    return list.dump();
}

// Runs every command through `call` and reports the outcomes under `tag`.
std::string driver_js() {
    // The commands run one after another, and a refusal is kept as text, so one failure does not
    // stop the rest. An undefined result is turned into null because JSON leaves out undefined
    // members, and the "ok" key would vanish from the report.
    return report_script() + R"(
window.__drive = async function (call, tag) {
  const out = {};
  for (const c of )" + commands_js() + R"() {
    try { const v = await call(c, {}); out[c] = {ok: v === undefined ? null : v}; }
    catch (e) { out[c] = {err: String(e)}; }
  }
  report(tag, out);
};
// A page in a child frame has no page API; it calls the transport directly.
)" + raw_call_script() + R"(
window.__rawCall = (c, args) => raw_call(c, JSON.stringify(args));
)";
}

// The top frame's init script: drive through the page API once the page is up.
std::string init_script(const std::string& label) {
    // The tag joins window label and address, so a report from a page the window showed earlier
    // cannot be taken for the current one. The framing page is skipped: there the child frame does
    // the reporting.
    return driver_js() + R"(
if (location.pathname !== '/acl-frame') {
  document.addEventListener('DOMContentLoaded', () =>
    __drive((c, a) => window.__SHELL__.core.invoke(c, a), ')" + label + R"(|' + location.href));
}
)";
}

struct Page {
    std::string name;
    std::string address;
    bool allowed;     // the capability rules admit the origin
    bool own;         // an https page on the panel host
};

// The rows vary scheme, host and framing separately; the plain http row, for example, differs from
// the panel origin in its scheme alone.
std::vector<Page> pages() {
    return {
        {"local stub page", "shell://localhost/index.html", true, false},
        {"panel origin", "https://" + panel_host() + "/acl", true, true},
        {"data-service origin", "https://" + data_host() + "/acl", true, false},
        {"deeper subdomain", "https://" + deep_host() + "/acl", true, false},
        {"bare platform domain", "https://" + platform_domain() + "/acl", false, false},
        {"foreign domain", "https://" + foreign_host() + "/acl", false, false},
        {"plain http on the panel host", "http://" + panel_host() + "/acl", false, false},
        {"foreign iframe in a panel page", "https://" + panel_host() + "/acl-frame", false, false},
    };
}

std::map<std::string, std::string> expected(const std::string& label, const Page& page) {
    // Of the labels under test, `vorla-game` matches none of these. `vorla-battle-` does match,
    // with nothing after the prefix.
    const bool window_ok = label == "main" || label.starts_with("vorla-battle-") || label.starts_with("private-");
    std::map<std::string, std::string> out;
    if (!window_ok || !page.allowed) {
        // The refusal comes before the lookup of the command: even `sulo_devtools`, which has no
        // body, is answered with "not allowed" here and with "not found" only where the rules let
        // the caller in.
        for (const auto& c : kCommands) out[c] = "err:Command " + c + " not allowed by ACL";
        return out;
    }
    // Needs the window and the page together. `private-notes` on the panel origin, or `main` on
    // the data-service origin, gets past the rules and is then turned down by the command itself
    // with its own message.
    const bool own = label == "main" && page.own;
    out["vorla_app_ready"] = own ? "ok:null" : "err:ready: not the application's own page";
    out["vorla_gate_open"] = own ? "ok:null" : "err:gate: not the application's own page";
    out["shell:app|name"] = "ok:\"Vorla-brimlet\"";
    out["shell:window|close"] = "err:Command shell:window|close not allowed by ACL";
    out["sulo_devtools"] = "err:Command sulo_devtools not found";
    return out;
}

std::map<std::string, std::string> flatten(const json& outcome) {
    std::map<std::string, std::string> out;
    for (const auto& [command, result] : outcome.items()) {
        // A result keeps its JSON form, so a string shows its quotes: the name becomes
        // ok:"Vorla-brimlet", while an empty result becomes ok:null.
        out[command] = result.contains("ok") ? "ok:" + result["ok"].dump() : "err:" + result["err"].get<std::string>();
    }
    return out;
}

class CommandAclTest : public ShellTest {};

TEST_F(CommandAclTest, OutcomeByWindowLabelCallingPageAndCommand) {
    const std::string page = "<!doctype html><html><body>acl</body></html>";
    for (const auto& host : {panel_host(), data_host(), deep_host(), platform_domain(), foreign_host()})
        server->page(host, "/acl", page);
    // The outer page hands its query on to the frame, which is how the inner page learns the label
    // of its window.
    server->page(panel_host(), "/acl-frame",
                 "<!doctype html><html><body><script>document.write('<iframe src=\"https://" + foreign_host() +
                     "/acl-inner' + location.search + '\"></iframe>')</script></body></html>");
    server->page(foreign_host(), "/acl-inner",
                 "<!doctype html><html><body><script>" + driver_js() +
                     "__drive(__rawCall, new URLSearchParams(location.search).get('label') + '|frame');"
                     "</script></body></html>");

    shell::App& app = in_process_app();
    const std::vector<std::string> labels = {"main", "vorla-game", "private-notes", "vorla-battle-"};
    std::map<std::string, shell::Window> windows;
    // The windows are built once on a blank page and then sent to each address in turn, so the
    // label and init script stay the same while the page changes.
    for (const auto& label : labels) {
        auto built = shell::WindowBuilder(label, shell::WebviewUrl::external("about:blank"))
                         .inner_size(640, 480)
                         .init_script(init_script(label))
                         .build(app);
        ASSERT_TRUE(built) << built.error();
        windows.emplace(label, *built);
    }

    for (const auto& p : pages()) {
        SCOPED_TRACE(p.name);
        // Cleared before the windows navigate; clearing afterwards could throw away a quick
        // report.
        server->clear_log();
        const bool framed = p.address.ends_with("/acl-frame");
        // All four windows set off before the first wait, so their pages load side by side.
        for (const auto& label : labels) {
            const std::string address = framed ? p.address + "?label=" + label : p.address;
            ASSERT_TRUE(windows.at(label).navigate(address));
        }
        for (const auto& label : labels) {
            SCOPED_TRACE(label);
            std::optional<json> outcome;
            ASSERT_TRUE(pump_until(
                [&] {
                    for (const auto& r : server->requests()) {
                        if (r.method != "POST" || r.path != "/report") continue;
                        // Parsing without exceptions: a malformed body yields a value that is no
                        // object, its tag stays empty and the search moves on.
                        json body = json::parse(r.body, nullptr, false);
                        const std::string tag = body.is_object() ? body.value("tag", "") : "";
                        if (tag == label + "|" + (framed ? std::string("frame") : p.address)) {
                            outcome = body["data"];
                            return true;
                        }
                    }
                    return false;
                },
                20s))
                << "no report";
            EXPECT_EQ(flatten(*outcome), expected(label, p));
        }
    }
    for (auto& [label, window] : windows) (void)window.close();
    // Lets the closing finish, so the application is not left with these labels still in use.
    pump_until([&] { return app.window_labels().empty(); }, 5s);
}

}  // namespace
}  // namespace e2e
