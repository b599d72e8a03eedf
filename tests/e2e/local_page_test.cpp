// The one embedded page, as a web view receives it through the local scheme.
#include "in_process.h"
#include "shell_fixture.h"

#include <fstream>
#include <iterator>

namespace e2e {
namespace {

class LocalPageTest : public ShellTest {};

TEST_F(LocalPageTest, EveryLocalPathIsAnsweredWithTheDecompressedStubPage) {
    std::ifstream in(VORLA_SOURCE_DIR "/dist-stub/index.html", std::ios::binary);
    const std::string stub{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // An unreadable file leaves the string empty and stops the test here, before an empty text
    // could be compared with the pages.
    ASSERT_EQ(stub.size(), 472u);

    // The script fetches its own address again, so the test compares the served text and not a DOM
    // the parser has already changed.
    const std::string init = report_script() + R"(
document.addEventListener('DOMContentLoaded', async () => {
  const bytes = await fetch(location.href).then((r) => r.text());
  report('local ' + location.pathname, {
    bytes: bytes, scripts: document.scripts.length, text: document.body.textContent.trim(),
  });
});
)";
    shell::App& app = in_process_app();
    const std::vector<std::string> paths = {"index.html", "settings", "", "deeper/page"};
    std::vector<shell::Window> windows;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        auto w = shell::WindowBuilder("private-" + std::to_string(i), shell::WebviewUrl::local(paths[i]))
                     .inner_size(320, 240)
                     .init_script(init)
                     .build(app);
        ASSERT_TRUE(w) << w.error();
        windows.push_back(*w);
    }
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        // location.pathname starts with a slash, so "settings" reports as "local /settings" and
        // the empty path as "local /".
        const std::string tag = "local /" + path;
        ASSERT_TRUE(pump_until([&] { return !reports(tag).empty(); }, 20s));
        const json page = reports(tag).front();
        EXPECT_EQ(page["bytes"], stub);
        EXPECT_EQ(page["scripts"], 0);
        EXPECT_EQ(page["text"], "");
    }
    for (auto& w : windows) (void)w.close();
    // The app outlives this test, so its windows must be gone before another test in the same
    // process uses it.
    pump_until([&] { return app.window_labels().empty(); }, 5s);
}

}  // namespace
}  // namespace e2e
