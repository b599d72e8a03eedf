// The sign-in commands as the panel page calls them: the real keyring, the
// platform's sign-in API scripted on the test server, and other programs
// holding the device lock.
#include "signin_support.h"

#include "shared_signin/store.h"
#include "shared_signin/vault.h"

#include <thread>

namespace e2e {
namespace {

using harness::Reply;

// Body the ticket route gives by default. The ticket comes back in the session request, where the
// first test looks for the same kTicket.
const std::string kMinted = json{{"ticket", kTicket}}.dump();
// Body of a granted session. The user id and refresh token are parameters because they end up in
// the stored record. The access token gets the suffix "-2", so it differs from the one the page
// hands in.
std::string session_reply(const std::string& user, const std::string& refresh) {
    return json{{"user", {{"id", user}}}, {"token", kAccessToken + "-2"}, {"refreshToken", refresh}}.dump();
}
// The whole error text for an argument that is absent, as opposed to blank, which gives the short
// code "bad-token". It is compared in full, so it names both the command and the argument key
// exactly.
const std::string kMissingAccess =
    "invalid args `access` for command `vorla_signin_mint`: command vorla_signin_mint missing required key access";

// Drives the commands through run() from a page inside a real shell and judges each from several
// sides: the reply to the page, the requests the server logged, the keyring record and the lines
// on stderr. SetUp prepares just the server, because a test may need a record, a held lock or a
// special environment in place before it calls start().
class SigninCommands : public SigninTest {
protected:
    // The base set-up goes first, since the lines after it use `server`. The three routes succeed
    // by default. A test that wants a refusal routes the same path again, and the newer reply then
    // counts.
    void SetUp() override {
        SigninTest::SetUp();
        serve_runner();
        server->route("POST", "/api/sso/ticket", Reply{200, kMinted});
        server->route("POST", "/api/sso/client-session", Reply{200, session_reply("user-9", kMintedRefresh)});
        server->route("POST", "/api/auth/logout", Reply{204, ""});
    }

    // Waits for ready report 0 of the main window, its first page load; a reload later shows up as
    // report 1. The function returns void because the ASSERT macros leave it with a plain return.
    void start(const ShellProcess::Env& env = {}) {
        shell = ShellProcess::start({}, env);
        ASSERT_TRUE(shell);
        ASSERT_TRUE(ready("main", 0)) << shell->stderr_text();
    }

    // Copies the logged POSTs to one path in log order, so [0] is the earliest and back() the
    // latest. Nothing here clears the log, so the sizes the tests expect are running totals since
    // the test began.
    std::vector<harness::Request> api(const std::string& path) const {
        std::vector<harness::Request> found;
        for (auto& r : server->requests()) {
            if (r.method == "POST" && r.path == path) found.push_back(r);
        }
        return found;
    }
    // Counts requests of whatever method whose path begins with "/api/", so 0 means that no
    // command reached the platform. rfind with position 0 tests the start of the path:
    // "/api/sso/ticket" adds 1, "/app/brimlet" adds 0.
    std::size_t api_calls() const {
        std::size_t n = 0;
        // The hand-off's refresh at start is not theirs.
        for (auto& r : server->requests()) n += r.path.rfind("/api/", 0) == 0 && r.path != "/api/auth/refresh";
        return n;
    }

    // Log text as the shell prefixes it. The word after the prefix is not always the command's
    // name: share logs as "adopt:", and forget_here logs as "forget:" just like forget.
    std::string line(const std::string& message) const { return "[vorla-signin] " + message; }
};

// One shell lives through the whole test and the steps build on each other: mint writes the
// record, share must keep and then replace it, and forget removes it. Request and log counts carry
// over from step to step, so moving or adding a step changes the numbers further down.
TEST_F(SigninCommands, FromThePanelPageInTheMainWindow) {
    start();
    EXPECT_EQ(run("main", "vorla_signin_state"), ok({{"signed_in", false}}));

    // Blank arguments fail before the lock or any request, and are logged.
    EXPECT_EQ(run("main", "vorla_signin_mint", {{"access", " \t\r\n"}}), err("bad-token"));
    // The ticket consists of an ideographic space, a no-break space and a plain space, so the
    // blank test has to know Unicode white space and not just the ASCII kind used for mint above.
    EXPECT_EQ(run("main", "vorla_signin_share", {{"ticket", "\u3000\u00a0 "}}), err("bad-ticket"));
    EXPECT_EQ(count_log(*shell, line("mint: bad-token")), 1);
    EXPECT_EQ(count_log(*shell, line("adopt: bad-ticket")), 1);
    EXPECT_EQ(api_calls(), 0u);
    EXPECT_EQ(run("main", "vorla_signin_mint"), err(kMissingAccess));

    // Mint: ticket with the page's token as the bearer, then the session.
    EXPECT_EQ(run("main", "vorla_signin_mint", {{"access", kAccessToken}}), ok(true));
    // An ASSERT, because the next lines index [0], which is undefined on an empty vector.
    ASSERT_EQ(api("/api/sso/ticket").size(), 1u);
    EXPECT_SECRET_EQ(api("/api/sso/ticket")[0].header("Authorization"), "Bearer " + kAccessToken);
    EXPECT_EQ(api("/api/sso/ticket")[0].body, R"({"panel":"sulo-desktop"})");
    ASSERT_EQ(api("/api/sso/client-session").size(), 1u);
    // The ticket from the first reply is the body of the second request, which ties the two steps
    // of mint together.
    EXPECT_SECRET_EQ(api("/api/sso/client-session")[0].body, json({{"ticket", kTicket}}).dump());
    auto record = stored_record();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->user_id, "user-9");
    EXPECT_SECRET_EQ(record->refresh_token, kMintedRefresh);
    EXPECT_EQ(count_log(*shell, line("mint: shared record written")), 1);
    EXPECT_EQ(run("main", "vorla_signin_state"), ok({{"signed_in", true}}));
    // The lock file exists while the lock is held, so its absence shows that the commands have let
    // go of the lock by the time they have answered.
    EXPECT_FALSE(std::filesystem::exists(store() / "device.lock"));

    // A token that cannot stand in a header is never sent.
    EXPECT_EQ(run("main", "vorla_signin_mint", {{"access", kAccessToken + "\n"}}), err("unavailable"));
    EXPECT_EQ(api("/api/sso/ticket").size(), 1u);
    // Spaces around a token pass the emptiness test and are sent as given.
    server->route("POST", "/api/sso/ticket", Reply{401, "{}"});
    EXPECT_EQ(run("main", "vorla_signin_mint", {{"access", " " + kAccessToken + " "}}), err("refused"));
    ASSERT_EQ(api("/api/sso/ticket").size(), 2u);
    EXPECT_NE(api("/api/sso/ticket")[1].header("Authorization").find(" " + kAccessToken), std::string::npos);
    EXPECT_EQ(api("/api/sso/client-session").size(), 1u);  // a refused ticket asks for no session
    EXPECT_EQ(count_log(*shell, line("mint: refused")), 1);

    // Share: the session from the page's ticket; failures leave the record as it was.
    struct ShareCase {
        Reply reply;
        // The code share must answer with. A 200 whose body lacks a usable user id gives
        // "bad-reply", a 500 "unavailable" and a 403 "refused". A complete reply whose user id or
        // refresh token the vault will not take gives "no-vault".
        std::string code;
    } failures[] = {
        {Reply{200, R"({"user":"user-9","token":"t","refreshToken":"x"})"}, "bad-reply"},
        {Reply{200, R"({"user":{"id":""},"token":"t","refreshToken":"x"})"}, "bad-reply"},
        {Reply{500, "{}"}, "unavailable"},
        {Reply{403, "{}"}, "refused"},
        {Reply{200, session_reply("user-9", "short")}, "no-vault"},
        {Reply{200, session_reply("bad user!", kRotatedRefresh)}, "no-vault"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.reply.body);
        server->route("POST", "/api/sso/client-session", f.reply);
        EXPECT_EQ(run("main", "vorla_signin_share", {{"ticket", kTicket}}), err(f.code));
        // kMintedRefresh was written by the mint above, so finding it again shows that the failed
        // share neither replaced nor deleted the record. Even the 403 must keep it, whereas a 403
        // in the start-up hand-off deletes it.
        EXPECT_SECRET_EQ(stored_record()->refresh_token, kMintedRefresh);
    }
    // The table has two "bad-reply" rows and two "no-vault" rows, hence 2 for each.
    EXPECT_EQ(count_log(*shell, line("adopt: bad-reply")), 2);
    EXPECT_EQ(count_log(*shell, line("adopt: no-vault")), 2);
    // Another user and another token than mint stored, so the checks below cannot pass on the old
    // record.
    server->route("POST", "/api/sso/client-session", Reply{200, session_reply("user-2", kRotatedRefresh)});
    EXPECT_EQ(run("main", "vorla_signin_share", {{"ticket", " " + kTicket}}), ok(true));
    // back() picks the request just made; before it the log holds one from mint and six from the
    // failures. The leading space is still in the body, so the ticket is not trimmed before it is
    // sent.
    EXPECT_SECRET_EQ(api("/api/sso/client-session").back().body, json({{"ticket", " " + kTicket}}).dump());
    EXPECT_EQ(stored_record()->user_id, "user-2");
    EXPECT_EQ(count_log(*shell, line("adopt: shared record written")), 1);

    // Forget: the platform is told, the record goes, the marker advances; our
    // own watcher then reloads the page, so wait for that before going on.
    const auto marker = shared_signin::read_signed_out_at(store());
    EXPECT_EQ(run("main", "vorla_signin_forget"), ok(true));
    ASSERT_EQ(api("/api/auth/logout").size(), 1u);
    // The token is the one share stored last, so the platform is told to end the session that the
    // current record stands for.
    EXPECT_SECRET_EQ(api("/api/auth/logout")[0].body, R"({"everywhere":true,"refreshToken":")" + kRotatedRefresh + "\"}");
    EXPECT_FALSE(stored_secret().has_value());
    EXPECT_GT(shared_signin::read_signed_out_at(store()), marker);
    EXPECT_EQ(count_log(*shell, line("forget: record removed")), 1);
    // Report 1 is the reloaded page. Without this wait the next command could be sent from a page
    // that is about to go away.
    ASSERT_TRUE(ready("main", 1));
    // With no record left, forget answers false instead of an error and sends no second logout, so
    // the logout count below is still 1.
    EXPECT_EQ(run("main", "vorla_signin_forget"), ok(false));
    EXPECT_EQ(count_log(*shell, line("forget: no record")), 1);
    EXPECT_EQ(api("/api/auth/logout").size(), 1u);

    // Checked last, so that it covers the log of every step above.
    expect_no_secret(shell->stderr_text(), "the shell's log");
}

// Two pages, each missing one half of the condition: "x" is the panel page but in another window,
// and "d" is in the main window but comes from another host. Both must be turned away.
TEST_F(SigninCommands, OnlyThePanelPageOfTheMainWindowMayUseThem) {
    store_record("user-1", kStoredRefresh);
    start();
    const std::string panel = "https://" + panel_host();
    EXPECT_EQ(run("main", "vorla_open_window", {{"url", panel + "/app/brimlet?who=x"}, {"label", "private-x"}}), ok(nullptr));
    ASSERT_TRUE(ready("x", 0)) << shell->stderr_text();
    // Takes the main window itself to the data host. From here on its page reports and is
    // addressed as "d".
    go("main", "https://" + data_host() + "/runner?who=d");
    ASSERT_TRUE(ready("d", 0)) << shell->stderr_text();

    for (const std::string who : {"x", "d"}) {
        SCOPED_TRACE(who);
        EXPECT_EQ(run(who, "@all", json::array({
                                       json::array({"vorla_signin_state", json::object()}),
                                       json::array({"vorla_signin_mint", {{"access", kAccessToken}}}),
                                       json::array({"vorla_signin_share", {{"ticket", kTicket}}}),
                                       json::array({"vorla_signin_forget_here", json::object()}),
                                   })),
                  json({{"all", {err("no"), err("no"), err("no"), err("no")}}}));
    }
    // The refusals came before any request, and the record checked next shows that the refused
    // forget_here removed nothing.
    EXPECT_EQ(api_calls(), 0u);
    EXPECT_TRUE(stored_record());
    // Plain forget asks for no own page: any window the capability rules admit may sign out.
    EXPECT_EQ(run("d", "vorla_signin_forget"), ok(true));
    EXPECT_FALSE(stored_secret().has_value());
    // The refused mints must not reach the code that logs under "mint:".
    EXPECT_EQ(shell->stderr_text().find("mint:"), std::string::npos);
}

// The lock is taken before the start and held during the commands. A command that tried it would
// answer "busy", as the next test shows, so the plain false answers also prove that the lock was
// not asked for.
TEST_F(SigninCommands, SwitchedOffTheyTouchNothing) {
    store_record("user-1", kStoredRefresh);
    auto holder = LockHolder::take();
    ASSERT_TRUE(holder);
    start({{"VORLA_SHARED_SIGNIN", "0"}});
    // The state is false although a record is stored, and the other three answer false instead of
    // failing. With the switch off the keyring's content does not show through.
    EXPECT_EQ(run("main", "@all", json::array({
                                      json::array({"vorla_signin_state", json::object()}),
                                      json::array({"vorla_signin_mint", {{"access", kAccessToken}}}),
                                      json::array({"vorla_signin_share", {{"ticket", kTicket}}}),
                                      json::array({"vorla_signin_forget", json::object()}),
                                  })),
              json({{"all", {ok({{"signed_in", false}}), ok(false), ok(false), ok(false)}}}));
    EXPECT_EQ(api_calls(), 0u);
    EXPECT_TRUE(stored_record());

    // forget_here still signs this app out: its line, cleared data, the panel page again.
    EXPECT_EQ(run("main", "vorla_signin_forget_here"), ok(false));
    auto again = ready("main", 1);
    ASSERT_TRUE(again) << shell->stderr_text();
    EXPECT_EQ((*again)["href"], panel_address());
    EXPECT_EQ((*again)["cookie"], "");
    EXPECT_TRUE(stored_record());
    std::istringstream lines(shell->stderr_text());
    std::vector<std::string> signin_lines;
    // Keeps just the lines that begin with the sign-in prefix. The list is then compared as a
    // whole, so an extra line, a missing one or a different order fails the test.
    for (std::string l; std::getline(lines, l);) {
        if (l.rfind("[vorla-signin] ", 0) == 0) signin_lines.push_back(l);
    }
    EXPECT_EQ(signin_lines, (std::vector<std::string>{line("start: off"), line("forget: this app clears its cookies now")}));
    // The sign-out below needs the lock itself; with the holder still there it would fail as busy.
    holder.reset();

    // No watcher runs: a sign-out elsewhere goes unnoticed.
    auto signout = harness::run_child({VORLA_SHELL_BIN, "--vorla-signout"}, 20s);
    ASSERT_TRUE(signout);
    EXPECT_TRUE(signout->exited_with(0)) << signout->err;
    // Longer than one round of the watcher, so a running one would have had time to notice.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(count_log(*shell, line("signed out elsewhere: clearing this app's cookies and showing the sign-in wall")), 0);
    // Two loads: the first at start and the one forget_here caused. A third would mean that
    // something reacted to the sign-out.
    EXPECT_EQ(reports("ready-main").size(), 2u);
}

// The lock is taken after the start, because the hand-off at start wants it too and would
// otherwise be the one to wait and log "busy".
TEST_F(SigninCommands, BusyWhileAnotherProgramHoldsTheLock) {
    store_record("user-1", kStoredRefresh);
    start();
    auto holder = LockHolder::take();
    ASSERT_TRUE(holder);
    EXPECT_EQ(run("main", "@all", json::array({
                                      json::array({"vorla_signin_mint", {{"access", kAccessToken}}}),
                                      json::array({"vorla_signin_share", {{"ticket", kTicket}}}),
                                      json::array({"vorla_signin_forget", json::object()}),
                                      json::array({"vorla_signin_forget_here", json::object()}),
                                  })),
              json({{"all", {err("busy"), err("busy"), err("busy"), err("busy")}}}));
    holder.reset();
    EXPECT_EQ(count_log(*shell, line("mint: busy")), 1);
    EXPECT_EQ(count_log(*shell, line("adopt: busy")), 1);
    // Two, because forget and forget_here share the same log name.
    EXPECT_EQ(count_log(*shell, line("forget: busy")), 2);
    EXPECT_EQ(api_calls(), 0u);
    EXPECT_SECRET_EQ(stored_record()->refresh_token, kStoredRefresh);
    // A failed forget_here leaves the page alone.
    EXPECT_EQ(run("main", "vorla_signin_state"), ok({{"signed_in", true}}));
    EXPECT_EQ(reports("ready-main").size(), 1u);
    EXPECT_EQ(count_log(*shell, line("forget: this app clears its cookies now")), 0);
}

// The bus address names a socket that does not exist, and just the shell gets it. The test process
// keeps its own connection, which is why it can still write and read the record.
TEST_F(SigninCommands, SecretServiceUnreachable) {
    store_record("user-1", kStoredRefresh);
    start({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}});
    // State has no error for an unreachable keyring: it reports signed out even though a record
    // exists.
    EXPECT_EQ(run("main", "vorla_signin_state"), ok({{"signed_in", false}}));
    // Mint and share find out only when they come to write.
    EXPECT_EQ(run("main", "vorla_signin_mint", {{"access", kAccessToken}}), err("no-vault"));
    // Both requests of mint went out before the write failed. Share adds one more session request,
    // which makes the 2 below.
    EXPECT_EQ(api("/api/sso/ticket").size(), 1u);
    EXPECT_EQ(api("/api/sso/client-session").size(), 1u);
    EXPECT_EQ(run("main", "vorla_signin_share", {{"ticket", kTicket}}), err("no-vault"));
    EXPECT_EQ(api("/api/sso/client-session").size(), 2u);
    // The forgets fail before any request, and the page stays.
    const auto marker = shared_signin::read_signed_out_at(store());
    EXPECT_EQ(run("main", "vorla_signin_forget"), err("no-vault"));
    EXPECT_EQ(run("main", "vorla_signin_forget_here"), err("no-vault"));
    EXPECT_TRUE(api("/api/auth/logout").empty());
    // A forget that fails must not move the marker, or watchers would take it for a sign-out that
    // never happened.
    EXPECT_EQ(shared_signin::read_signed_out_at(store()), marker);
    EXPECT_EQ(count_log(*shell, line("mint: no-vault")), 1);
    EXPECT_EQ(count_log(*shell, line("adopt: no-vault")), 1);
    EXPECT_EQ(count_log(*shell, line("forget: no-vault")), 2);
    EXPECT_EQ(reports("ready-main").size(), 1u);
    EXPECT_TRUE(stored_record());
    expect_no_secret(shell->stderr_text(), "the shell's log");
}

}  // namespace
}  // namespace e2e
