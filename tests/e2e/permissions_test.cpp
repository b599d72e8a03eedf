// The main window's permission policy, with WebKit's mock capture devices
// standing in for a camera and a microphone (the test world has neither).
#include "in_process.h"
#include "setup.h"
#include "shell_fixture.h"

#include <webkit2/webkit2.h>

namespace e2e {
namespace {

const char* kMediaScript = R"(
function media(tag, constraints) {
  return navigator.mediaDevices.getUserMedia(constraints).then(
    (s) => { s.getTracks().forEach((t) => t.stop()); return report(tag, 'allowed'); },
    (e) => report(tag, e.name));
}
)";

class PermissionTest : public ShellTest {};

TEST_F(PermissionTest, CameraAndMicrophoneOnTheStartHostOnlyNotificationsNever) {
    // The requests run one after another, each reported before the next starts. Leaving for the
    // foreign host comes last because it ends this page's script. The first request starts 500 ms
    // after the script runs, while the test switches on the mock devices right after setup.
    serve_panel("/app/brimlet", page_with(std::string(kMediaScript) + R"(
setTimeout(async () => {
  await media('camera+mic', {audio: true, video: true});
  await media('mic', {audio: true});
  await report('notify', await Notification.requestPermission());
  location.href = 'https://)" + foreign_host() + R"(/media';
}, 500);
)"));
    server->page(foreign_host(), "/media",
                 page_with(std::string(kMediaScript) + "media('foreign camera', {video: true});"));

    shell::App& app = in_process_app();
    ASSERT_TRUE(vorla::setup_shell(app, "Brimlet", panel_address()));
    auto main = app.window("main");
    ASSERT_TRUE(main);
    ASSERT_TRUE(main->with_webview([](WebKitWebView* view) {
        webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(view), TRUE);
    }));

    // Gives the data of the first report with this tag, or nullopt after 20 seconds, which equals
    // none of the expected values and so fails the comparison.
    auto wait = [&](const std::string& tag) -> std::optional<json> {
        std::optional<json> found;
        pump_until(
            [&] {
                auto r = reports(tag);
                if (!r.empty()) found = r.front();
                return found.has_value();
            },
            20s);
        return found;
    };
    EXPECT_EQ(wait("camera+mic"), json("allowed"));
    EXPECT_EQ(wait("mic"), json("allowed"));
    EXPECT_EQ(wait("notify"), json("denied"));
    // This is the name of the error for a refusal. A missing device would give a different name,
    // so the mock devices matter here too.
    EXPECT_EQ(wait("foreign camera"), json("NotAllowedError"));

    if (HasFailure()) {
        // On failure, lists what the pages sent, which shows how far the sequence got.
        for (const auto& r : server->requests()) ADD_FAILURE() << r.method << " " << r.host << r.path << " " << r.body;
    }
    (void)main->close();
    pump_until([&] { return app.window_labels().empty(); }, 5s);
}

}  // namespace
}  // namespace e2e
