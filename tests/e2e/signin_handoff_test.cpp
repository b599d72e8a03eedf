// The start-up hand-off as the shell meets it: the shared record in the real
// keyring, the platform's sign-in API scripted on the test server, and the
// address the main window then asks for.
#include "signin_support.h"

#include "shared_signin/store.h"
#include "shared_signin/vault.h"

#include <thread>

namespace e2e {
namespace {

using harness::Reply;

// Body of a granted refresh. The access token is fixed, so the bearer of the ticket request can be
// compared with it; the refresh token varies, so a row can hand out a good one or one too short to
// store.
std::string refresh_reply(const std::string& refresh) {
    return json{{"token", kAccessToken}, {"refreshToken", refresh}}.dump();
}
// The ticket contains "/", "+" and "=", which must be percent-encoded in the session address;
// expect_session_address checks this.
const std::string kTicketReply = json{{"ticket", kTicket}}.dump();

// What the keyring holds before the shell starts. `corrupt` is an entry that exists but is not a
// complete record.
enum class Record { none, stored, corrupt };
// What must be in the keyring afterwards. `untouched` means the same secret as before, or still
// none, and `rotated` means the same user with the new refresh token.
enum class After { untouched, deleted, rotated };

struct Row {
    std::string name;
    Record record;
    std::vector<std::pair<std::string, Reply>> replies;  // path -> reply
    // The sign-in line to wait for, which must also be the only one the shell writes.
    std::string line;
    After after;
    // Leaves the refresh request without an answer, so the shell has to give up by itself.
    bool hang_refresh = false;
};

// Starts the shell against a prepared keyring and server, then reads the outcome from its log
// line, from the first address the main window asks for and from the record left behind. The
// hand-off runs at start-up, so record, routes and locks must be in place before
// ShellProcess::start.
class SigninHandoff : public SigninTest {
protected:
    // Sets no sign-in replies: each test routes those its case needs.
    void SetUp() override {
        SigninTest::SetUp();
        serve_runner();
    }

    std::vector<harness::Request> api(const std::string& path) const {
        std::vector<harness::Request> found;
        for (auto& r : server->requests()) {
            if (r.method == "POST" && r.path == path) found.push_back(r);
        }
        return found;
    }

    // The first page the main window asked for.
    std::optional<harness::Request> first_page() const {
        return server->wait_for(
            [](const harness::Request& r) {
                return r.method == "GET" && (r.path.starts_with("/app/brimlet") || r.path == "/api/sso/session");
            },
            20s);
    }

    // A stored record whose refresh and ticket the server grants.
    void grant_hand_off() {
        store_record("user-1", kStoredRefresh);
        server->route("POST", "/api/auth/refresh", Reply{200, refresh_reply(kRotatedRefresh)});
        server->route("POST", "/api/sso/ticket", Reply{200, kTicketReply});
    }

    // The window opened the session address for the test's ticket, leading
    // to `next` (as encoded there), and the page learnt `panel` as its
    // start address.
    void expect_session_address(const std::string& next, const std::string& panel) {
        // The log line comes first: it tells a failed hand-off, which would log "own sign-in",
        // from a wrong address.
        ASSERT_TRUE(wait_log(*shell, kHandedOff)) << shell->stderr_text();
        auto page = first_page();
        ASSERT_TRUE(page) << shell->stderr_text();
        EXPECT_EQ(page->path, "/api/sso/session");
        // In the ticket "/" became %2F, "+" became %2B and "=" became %3D. Unencoded, a "+" could
        // be read as a space.
        EXPECT_SECRET_EQ(page->query, "ticket=TICKET%2Fneeds%2Bencoding%3D0123456789&next=" + next);
        auto shown = ready("main", 0);
        ASSERT_TRUE(shown);
        // The page learns the plain start address, not the session address that carried the
        // ticket.
        EXPECT_EQ((*shown)["panel"], panel);
    }

    static constexpr const char* kHandedOff = "[vorla-signin] start: shared session \u2192 ticket hand-off";
};

// Each row is a full start of the shell on the same keyring and server. The rows share a pattern:
// a 401 or 403 deletes the record, while a server error, an unusable reply or silence keeps it.
// The rotated token is stored before the ticket is asked for, so it survives a ticket request that
// fails with 500 or brings a ticket that is too short.
TEST_F(SigninHandoff, OutcomeTable) {
    const Row rows[] = {
        {"no record", Record::none, {}, "[vorla-signin] start: own sign-in (no-record)", After::untouched},
        {"corrupt record", Record::corrupt, {}, "[vorla-signin] start: own sign-in (no-record)", After::untouched},
        {"refresh 401", Record::stored, {{"/api/auth/refresh", Reply{401, "{}"}}}, "[vorla-signin] start: own sign-in (refused)", After::deleted},
        {"refresh 403", Record::stored, {{"/api/auth/refresh", Reply{403, ""}}}, "[vorla-signin] start: own sign-in (refused)", After::deleted},
        {"refresh 500", Record::stored, {{"/api/auth/refresh", Reply{500, "{}"}}}, "[vorla-signin] start: own sign-in (offline)", After::untouched},
        {"refresh not JSON", Record::stored, {{"/api/auth/refresh", Reply{200, "<html>"}}}, "[vorla-signin] start: own sign-in (offline)", After::untouched},
        {"refresh without refreshToken", Record::stored, {{"/api/auth/refresh", Reply{200, R"({"token":"t"})"}}},
         "[vorla-signin] start: own sign-in (offline)", After::untouched},
        {"refreshToken a number", Record::stored, {{"/api/auth/refresh", Reply{200, R"({"token":"t","refreshToken":7})"}}},
         "[vorla-signin] start: own sign-in (offline)", After::untouched},
        {"rotated token too short", Record::stored, {{"/api/auth/refresh", Reply{200, refresh_reply("short")}}},
         "[vorla-signin] start: own sign-in (no-vault)", After::untouched},
        {"ticket 403", Record::stored,
         {{"/api/auth/refresh", Reply{200, refresh_reply(kRotatedRefresh)}}, {"/api/sso/ticket", Reply{403, "{}"}}},
         "[vorla-signin] start: own sign-in (refused)", After::deleted},
        {"ticket 500", Record::stored,
         {{"/api/auth/refresh", Reply{200, refresh_reply(kRotatedRefresh)}}, {"/api/sso/ticket", Reply{500, "{}"}}},
         "[vorla-signin] start: own sign-in (offline)", After::rotated},
        {"ticket too short", Record::stored,
         {{"/api/auth/refresh", Reply{200, refresh_reply(kRotatedRefresh)}}, {"/api/sso/ticket", Reply{200, R"({"ticket":"abc"})"}}},
         "[vorla-signin] start: own sign-in (offline)", After::rotated},
        {"refresh not answered", Record::stored, {}, "[vorla-signin] start: own sign-in (offline)", After::untouched, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Removes what the row before left, such as a rotated token, so that Record::none really
        // starts without one.
        ASSERT_TRUE(shared_signin::vault_delete(shared_signin::vault_ids()));
        if (row.record == Record::stored) store_record("user-1", kStoredRefresh);
        if (row.record == Record::corrupt) {
            // The entry is valid JSON but has no refresh token. The shell must treat it as no
            // record and leave it where it is.
            ASSERT_TRUE(shared_signin::vault_write(shared_signin::vault_ids(), R"({"v":1,"user_id":"u"})"));
        }
        // Taken as the raw secret after the row's preparation, so the corrupt entry, which is no
        // usable record, can be compared as well.
        const auto before = stored_secret();
        for (const auto& [path, reply] : row.replies) server->route("POST", path, reply);
        if (row.hang_refresh) {
            server->hang("POST", "/api/auth/refresh");
        }
        // Must come before the start. first_page() and api() read this log and would otherwise
        // find the requests of earlier rows.
        server->clear_log();

        shell = ShellProcess::start({});
        ASSERT_TRUE(shell);
        // More patience than elsewhere, because in the last row the line appears only after the
        // shell has given up on the unanswered refresh.
        ASSERT_TRUE(wait_log(*shell, row.line, 30s)) << shell->stderr_text();
        auto page = first_page();
        ASSERT_TRUE(page) << shell->stderr_text();
        EXPECT_EQ(page->path, "/app/brimlet");
        EXPECT_EQ(page->query, "standalone=1&sv=1.0.0.12");

        // Exactly one sign-in line, and no secret in anything the shell wrote.
        std::this_thread::sleep_for(100ms);
        const std::string log = shell->stderr_text();
        // First and last occurrence at the same position means there is one. The wait above has
        // already shown that there is at least one, so the two cannot agree just because neither
        // was found.
        EXPECT_EQ(log.find("[vorla-signin] "), log.rfind("[vorla-signin] ")) << log;
        expect_no_secret(log, "the shell's log");

        switch (row.after) {
            // Compares optionals, so "none before and none after" also counts as untouched.
            case After::untouched: EXPECT_SECRET_EQ(stored_secret(), before); break;
            case After::deleted: EXPECT_FALSE(stored_secret().has_value()); break;
            case After::rotated: {
                auto record = stored_record();
                ASSERT_TRUE(record);
                EXPECT_EQ(record->user_id, "user-1");
                EXPECT_SECRET_EQ(record->refresh_token, kRotatedRefresh);
                break;
            }
        }
        // Without a usable record there is no token to send, so no refresh may go out.
        if (row.record != Record::stored) {
            EXPECT_TRUE(api("/api/auth/refresh").empty());
        }
        // Does nothing in rows that stop before the ticket; where a ticket was asked for, the
        // bearer must be the access token from the refresh.
        for (const auto& r : api("/api/sso/ticket")) EXPECT_SECRET_EQ(r.header("Authorization"), "Bearer " + kAccessToken);
        // A refusal of the refresh asks for no ticket.
        if (row.name.starts_with("refresh")) {
            EXPECT_TRUE(api("/api/sso/ticket").empty());
        }
        // Ends this shell before the next row clears the keyring and the request log, so two
        // shells never work on them at once.
        shell.reset();
    }
}

TEST_F(SigninHandoff, SuccessOpensTheSessionAddressAndKeepsTheStartAddressForThePage) {
    grant_hand_off();
    shell = ShellProcess::start({});
    ASSERT_TRUE(shell);
    expect_session_address("%2Fapp%2Fbrimlet%3Fstandalone%3D1%26sv%3D1.0.0.12", panel_address());

    // The refresh carried the stored token; the ticket the refreshed access token.
    auto refresh = server->wait_for("POST", "/api/auth/refresh", 1s);
    ASSERT_TRUE(refresh);
    EXPECT_SECRET_EQ(refresh->body, R"({"refreshToken":")" + kStoredRefresh + "\"}");
    auto ticket = server->wait_for("POST", "/api/sso/ticket", 1s);
    ASSERT_TRUE(ticket);
    EXPECT_SECRET_EQ(ticket->header("Authorization"), "Bearer " + kAccessToken);

    auto record = stored_record();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->user_id, "user-1");
    // The refresh used up the stored token's turn, so the new one must be in the keyring for the
    // next start.
    EXPECT_SECRET_EQ(record->refresh_token, kRotatedRefresh);
    EXPECT_FALSE(std::filesystem::exists(store() / "device.lock"));
    expect_no_secret(shell->stderr_text(), "the shell's log");
}

// The lock is held from the keyring read to the last keyring change: another
// program that wants it while the refresh, and then the ticket request, is
// still unanswered waits its 3 s and is told "busy".
TEST_F(SigninHandoff, TheDeviceLockIsHeldAcrossBothRequests) {
    grant_hand_off();
    const std::string requests[] = {"/api/auth/refresh", "/api/sso/ticket"};
    // Set before the start, so that neither request can be answered before the test has looked at
    // the lock.
    for (const auto& path : requests) server->hold("POST", path);
    shell = ShellProcess::start({});
    ASSERT_TRUE(shell);
    for (const auto& path : requests) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(server->wait_for("POST", path, 20s)) << shell->stderr_text();
        // The request has arrived and is unanswered, so the shell is in the middle of the
        // hand-off. The attempt runs as another program and waits out its time-out.
        EXPECT_EQ(try_device_lock(), "busy");
        // Lets the shell go on: after the refresh to the ticket request of the next round, after
        // the ticket to the end of the hand-off.
        server->release("POST", path);
    }
    ASSERT_TRUE(wait_log(*shell, kHandedOff)) << shell->stderr_text();
    EXPECT_EQ(try_device_lock(), "taken");
    auto record = stored_record();
    ASSERT_TRUE(record);
    EXPECT_SECRET_EQ(record->refresh_token, kRotatedRefresh);
}

// A start address given as the first argument is where the signed-in page
// goes next, reduced to its path, query and fragment; the page still learns
// the whole address.
TEST_F(SigninHandoff, TheSessionAddressLeadsToTheGivenStartAddress) {
    grant_hand_off();
    // The address has its own query, an already encoded space and a fragment, the parts that a
    // careless encoding would damage.
    const std::string start = "https://" + panel_host() + "/app/brimlet/other?tab=2&q=a%20b#part";
    shell = ShellProcess::start({start});
    ASSERT_TRUE(shell);
    // The "%" of "%20" is encoded once more, giving "%2520", so one decoding returns the address
    // as given. The "#" becomes %23; left bare, it would cut the rest off as the fragment of the
    // session address.
    expect_session_address("%2Fapp%2Fbrimlet%2Fother%3Ftab%3D2%26q%3Da%2520b%23part", start);
}

TEST_F(SigninHandoff, BusyLockStillSetsTheWatchersBaseline) {
    store_record("user-1", kStoredRefresh);
    // A sign-out made before this start: the watcher must not take it for news.
    shared_signin::write_signed_out_at(store(), shared_signin::now_ms());
    auto holder = LockHolder::take();
    ASSERT_TRUE(holder);
    const auto started = std::chrono::steady_clock::now();
    shell = ShellProcess::start({});
    ASSERT_TRUE(shell);
    ASSERT_TRUE(wait_log(*shell, "[vorla-signin] start: own sign-in (busy)")) << shell->stderr_text();
    // The clock started before the shell did, so the hand-off must have waited out the full lock
    // time-out before it gave up.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 3s);
    auto page = first_page();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->path, "/app/brimlet");
    EXPECT_TRUE(stored_record());
    // No path may begin with "/api/". That rules out the refresh and the ticket, and the session
    // address as well.
    for (const auto& r : server->requests()) EXPECT_NE(r.path.rfind("/api/", 0), 0u) << r.path;

    ASSERT_TRUE(ready("main", 0));
    std::this_thread::sleep_for(2s);  // one watcher round and more
    // A watcher that began without a baseline would take the marker written above for a new
    // sign-out and clear the cookies.
    EXPECT_EQ(count_log(*shell, "[vorla-signin] signed out elsewhere: clearing this app's cookies and showing the sign-in wall"), 0);
    EXPECT_EQ(reports("ready-main").size(), 1u);
}

// An unreachable keyring must differ from an empty one, which logs "no-record". The record is
// checked through the test's own bus connection.
TEST_F(SigninHandoff, UnreadableKeyringIsNoVault) {
    store_record("user-1", kStoredRefresh);
    shell = ShellProcess::start({}, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}});
    ASSERT_TRUE(shell);
    ASSERT_TRUE(wait_log(*shell, "[vorla-signin] start: own sign-in (no-vault)")) << shell->stderr_text();
    auto page = first_page();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->path, "/app/brimlet");
    EXPECT_TRUE(stored_record());
    for (const auto& r : server->requests()) EXPECT_NE(r.path.rfind("/api/", 0), 0u) << r.path;
}

TEST_F(SigninHandoff, SwitchedOffTouchesNothing) {
    store_record("user-1", kStoredRefresh);
    // A hand-off that tried the lock would log "own sign-in (busy)".
    auto holder = LockHolder::take();
    ASSERT_TRUE(holder);
    // Spaces around the 0 are ignored; the switch still counts as off.
    shell = ShellProcess::start({}, {{"VORLA_SHARED_SIGNIN", " 0 "}});
    ASSERT_TRUE(shell);
    auto page = first_page();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->path, "/app/brimlet");
    ASSERT_TRUE(wait_log(*shell, "[vorla-signin] start: off"));
    // Covers every reason at once, since each failed hand-off logs "own sign-in" with its code.
    EXPECT_EQ(shell->stderr_text().find("own sign-in"), std::string::npos);
    EXPECT_TRUE(stored_record());
    for (const auto& r : server->requests()) EXPECT_NE(r.path.rfind("/api/", 0), 0u) << r.path;
}

}  // namespace
}  // namespace e2e
