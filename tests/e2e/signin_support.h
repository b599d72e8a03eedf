// What the sign-in tests share: a private store folder and a clean keyring
// item per test, the shell's log, a page that runs commands on request, and
// another program holding the device lock.
#pragma once

#include "shell_fixture.h"
#include "world_env.h"

#include "shared_signin/record.h"

#include <filesystem>
#include <optional>
#include <string>

namespace e2e {

// A refresh token, access token and ticket the tests hand out; none of them
// may ever show in a log line or an error text.
inline const std::string kStoredRefresh = "STORED-refresh-0123456789";
inline const std::string kRotatedRefresh = "ROTATED-refresh-0123456789";
inline const std::string kMintedRefresh = "MINTED-refresh-0123456789";
inline const std::string kAccessToken = "ACCESS-token-abcdef";
inline const std::string kTicket = "TICKET/needs+encoding=0123456789";

// Fails the test when any of the secrets above occurs in `text`; the text
// itself is not shown.
void expect_no_secret(const std::string& text, const std::string& what);
// EXPECT_EQ for values that hold secrets: a difference is reported without them.
#define EXPECT_SECRET_EQ(actual, expected) \
    EXPECT_TRUE((actual) == (expected)) << #actual " is not " #expected " (values withheld)"


// Waits until the shell's standard error holds `line` (a whole line).
bool wait_log(const ShellProcess& shell, const std::string& line, std::chrono::milliseconds timeout = 15s);
int count_log(const ShellProcess& shell, const std::string& line);

// Gives the X input focus to a window, or to the root window (0), as a
// window manager would on a click.
void x_focus(unsigned long window);

// The page the sign-in tests run: it reports "ready-<who>" with its address,
// its panel global, its cookies and its local-storage item "session", sets
// both, then runs the commands the test hands it one by one (see run).
std::string runner_page();

class SigninTest : public ShellTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The store folder every shell and library call of this test uses.
    const std::filesystem::path& store() const { return store_; }

    void store_record(const std::string& user, const std::string& refresh);
    std::optional<shared_signin::SharedRecord> stored_record();
    std::optional<std::string> stored_secret();  // the raw item, if any

    // Serves the runner at the panel's path (and at `extra_paths`) and on the data host.
    void serve_runner();
    // Has window `who` run one command; its {"ok": value} or {"err": text}.
    json run(const std::string& who, const std::string& command, const json& args = json::object());
    // Has window `who` go to an address.
    void go(const std::string& who, const std::string& address);
    // The i-th "ready-<who>" report (0-based), waiting for it.
    std::optional<json> ready(const std::string& who, std::size_t i, std::chrono::milliseconds timeout = 20s);

    std::unique_ptr<ShellProcess> shell;

private:
    std::filesystem::path store_;
    std::string saved_asan_options_;
    int next_step_ = 0;
};

// Another program holding the device lock, until the object goes.
class LockHolder {
public:
    static std::unique_ptr<LockHolder> take();
    ~LockHolder();

private:
    explicit LockHolder(harness::Child child) : child_(std::move(child)) {}
    harness::Child child_;
};

// Another program trying to take the device lock for the usual 3 s: "busy",
// "taken" (it then let go at once), or what went wrong.
std::string try_device_lock();


}  // namespace e2e
