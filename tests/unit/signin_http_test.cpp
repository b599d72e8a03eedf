// The sign-in HTTP client and requests against the world's HTTPS test server
// (and, where the server cannot misbehave enough, a raw socket of our own).
#include "shared_signin/http.h"
#include "shared_signin/requests.h"

#include "build_settings.h"
#include "signin_test_support.h"
#include "test_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

using namespace shared_signin;
using namespace std::chrono_literals;
using harness::Reply;
using harness::TestServer;

const std::string kTicket = "T1cket-0123456789";  // 17 bytes

// Every test gets its own TestServer, started in SetUp and dropped with the fixture, so recorded
// requests and routes don't carry over from one test to the next. Tests that talk to a raw socket
// still start it, but leave it idle.
class SigninHttp : public ::testing::Test {
protected:
    // ASSERT_TRUE here also keeps the test body from running, so tests may use server_ without a
    // null check.
    void SetUp() override {
        auto started = TestServer::start();
        ASSERT_TRUE(started.has_value()) << started.error();
        server_ = std::move(*started);
    }

    // Filters the server's record by exact method and path and returns copies, in the order the
    // server lists them. Tests use the count to prove that a request went out once, or not at all.
    std::vector<harness::Request> posts(std::string_view path) const {
        std::vector<harness::Request> found;
        for (auto& r : server_->requests()) {
            if (r.method == "POST" && r.path == path) found.push_back(r);
        }
        return found;
    }

    std::unique_ptr<TestServer> server_;
};

// The "ok:" prefix keeps a ticket apart from an error code, so one string comparison checks
// success, value and kind together: "ok:T1cket-0123456789" against "refused". The value shows up
// in a failure message; use outcome() where it should not.
std::string kind_text(const std::expected<std::string, NetKind>& r) {
    return r ? "ok:" + *r : std::string(net_kind_code(r.error()));
}

// "ok" or the kind's code; shows nothing of what came back.
template <typename T>
std::string outcome(const std::expected<T, NetKind>& r) {
    return r ? std::string("ok") : std::string(net_kind_code(r.error()));
}

TEST_F(SigninHttp, ClientSettings) {
    auto client = signin_http_client();
    EXPECT_FALSE(client.is_fallback());
    EXPECT_EQ(client.origin(), default_app_origin());
    EXPECT_EQ(client.settings().user_agent, "VorlaDesktop-Signin/0.1.0");
    // Time bounds in later tests lean on these limits. The silent and stalled cases, for example,
    // expect an 8000 ms limit to end the wait between 7.5 s and 11 s, so a change here means
    // changing those too.
    EXPECT_EQ(client.settings().connect_timeout, 4000ms);
    EXPECT_EQ(client.settings().reply_timeout, 8000ms);
    EXPECT_EQ(client.settings().body_timeout, 8000ms);
}

TEST_F(SigninHttp, StatusTable) {
    // Most failing statuses carry a good ticket, which shows that the status is judged before the
    // body. 199 and 299 sit at the edges of the accepted 2xx range. Within 2xx the ticket must be
    // a string in a top-level object: 15 bytes is refused and 16 accepted, and an unknown key such
    // as "x" does no harm.
    const struct {
        int status;
        std::string body;
        std::string expected;
    } cases[] = {
        {401, R"({"ticket":"T1cket-0123456789"})", "refused"},
        {403, "", "refused"},
        {400, R"({"ticket":"T1cket-0123456789"})", "unavailable"},
        {404, "", "unavailable"},
        {500, R"({"ticket":"T1cket-0123456789"})", "unavailable"},
        {199, R"({"ticket":"T1cket-0123456789"})", "unavailable"},
        {301, R"({"ticket":"T1cket-0123456789"})", "unavailable"},
        {204, "", "bad-reply"},
        {200, "", "bad-reply"},
        {200, "not json", "bad-reply"},
        {200, R"({"ticket":"abc"})", "bad-reply"},
        {200, R"({"ticket":"0123456789abcde"})", "bad-reply"},  // 15 bytes
        {200, R"({"ticket":1234567890123456789})", "bad-reply"},
        {200, R"({"ticket":null})", "bad-reply"},
        {200, R"(["T1cket-0123456789"])", "bad-reply"},
        {200, R"("T1cket-0123456789")", "bad-reply"},
        {200, R"({"ticket":"T1cket-0123456789"})", "ok:T1cket-0123456789"},
        {201, R"({"ticket":"0123456789abcdef","x":[1]})", "ok:0123456789abcdef"},
        {299, R"({"ticket":"0123456789abcdef"})", "ok:0123456789abcdef"},
    };
    // All rows share one server, so the route set here has to take over from the previous row's. A
    // new client for each row keeps connection state from leaking between them.
    for (const auto& c : cases) {
        Reply reply{c.status, c.body};
        // The redirect target would answer a POST with a good ticket, so a client that repeated
        // its POST there would show up both as "ok:" and in the server's record.
        if (c.status == 301) reply.headers = {{"Location", "/api/sso/elsewhere"}};
        server_->route("POST", "/api/sso/ticket", reply);
        server_->route("POST", "/api/sso/elsewhere", Reply{200, R"({"ticket":"T1cket-0123456789"})"});
        auto client = signin_http_client();
        EXPECT_EQ(kind_text(mint_ticket(client, "access-token")), c.expected) << c.status << " " << c.body;
    }
    EXPECT_TRUE(posts("/api/sso/elsewhere").empty());  // redirects are not followed
}

// Calls the parser directly, without a network. It accepts any JSON type at the top level, such as
// an array or null; insisting on an object is left to callers like mint_ticket, which turns an
// array into bad-reply.
TEST_F(SigninHttp, ReadJsonReplyTakesAnyValue) {
    EXPECT_EQ(read_json_reply(HttpReply{200, "[1,2]", true}).value(), nlohmann::json::array({1, 2}));
    EXPECT_EQ(read_json_reply(HttpReply{200, "  null ", true}).value(), nullptr);
    // "{}" would parse, so the false flag alone causes the error: a body known to be incomplete is
    // refused even when what arrived is valid JSON.
    EXPECT_EQ(read_json_reply(HttpReply{200, "{}", false}).error(), NetKind::bad_reply);  // body cut short
    EXPECT_EQ(read_json_reply(HttpReply{403, "{}", true}).error(), NetKind::refused);
    EXPECT_EQ(read_json_reply(HttpReply{302, "{}", true}).error(), NetKind::unavailable);
    // One value with white space around it is fine, but a second value after the first is not.
    EXPECT_EQ(read_json_reply(HttpReply{200, "{} {}", true}).error(), NetKind::bad_reply);
    // The explicit length keeps the bytes after the NUL: 14 for the object, 1 for the NUL and 4
    // for "junk" make 19. A parser that stopped at the NUL would wrongly see a complete object.
    EXPECT_EQ(read_json_reply(HttpReply{200, std::string("{\"ticket\":\"x\"}\0junk", 19), true}).error(),
              NetKind::bad_reply);
}

TEST_F(SigninHttp, TicketRequestBytes) {
    server_->route("POST", "/api/sso/ticket", Reply{200, R"({"ticket":"T1cket-0123456789"})"});
    auto client = signin_http_client();
    // The token starts with two spaces. Together with the one after "Bearer" that makes three in
    // the header, which the prefix check below looks for; a trimmed token would leave one.
    ASSERT_EQ(kind_text(mint_ticket(client, "  tok.en~ with spaces\t")), "ok:" + kTicket);

    const auto seen = posts("/api/sso/ticket");
    // ASSERT rather than EXPECT, because the lines below index seen[0].
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].scheme, "https");
    EXPECT_EQ(seen[0].host, test_settings::kPanelHost);
    // Compared as raw bytes, not as parsed JSON, so added white space or another key would fail
    // here.
    EXPECT_EQ(seen[0].body, R"({"panel":"sulo-desktop"})");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[0].header("User-Agent"), "VorlaDesktop-Signin/0.1.0");
    // Sent as received, not trimmed (the server may drop trailing white space
    // of a header value, as HTTP allows).
    EXPECT_TRUE(seen[0].header("Authorization").starts_with("Bearer   tok.en~ with spaces")) << seen[0].header("Authorization");
}

TEST_F(SigninHttp, ClientSessionReplyShapes) {
    // Types and presence are checked strictly: user must be an object with a non-empty string id,
    // and both tokens must be strings. Empty tokens are accepted, so a caller can't take success
    // to mean that it holds a usable token.
    const struct {
        std::string body;
        bool ok;
    } cases[] = {
        {R"({"user":{"id":"u1"},"token":"acc","refreshToken":"ref"})", true},
        {R"({"user":{"id":"u1","name":"x"},"token":"","refreshToken":""})", true},
        {R"({"user":{"id":""},"token":"acc","refreshToken":"ref"})", false},
        {R"({"user":"u1","token":"acc","refreshToken":"ref"})", false},
        {R"({"user":{"id":7},"token":"acc","refreshToken":"ref"})", false},
        {R"({"token":"acc","refreshToken":"ref"})", false},
        {R"({"user":{"id":"u1"},"refreshToken":"ref"})", false},
        {R"({"user":{"id":"u1"},"token":5,"refreshToken":"ref"})", false},
        {R"({"user":{"id":"u1"},"token":"acc"})", false},
        {R"({"user":{"id":"u1"},"token":"acc","refreshToken":null})", false},
        {R"([{"user":{"id":"u1"},"token":"acc","refreshToken":"ref"}])", false},
    };
    for (const auto& c : cases) {
        server_->route("POST", "/api/sso/client-session", Reply{200, c.body});
        auto client = signin_http_client();
        const auto session = client_session(client, kTicket);
        ASSERT_EQ(session.has_value(), c.ok) << c.body;
        // error() may be read only when there is no value; the ASSERT above has already made sure
        // that has_value() matches c.ok.
        if (!c.ok) {
            EXPECT_EQ(session.error(), NetKind::bad_reply) << c.body;
        }
    }
    // Row 0 is the plain good reply. It is used again to check which field lands where, then with
    // a 401 to show that a refused status wins over a good body.
    server_->route("POST", "/api/sso/client-session", Reply{200, cases[0].body});
    auto client = signin_http_client();
    const auto session = client_session(client, kTicket);
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->user_id, "u1");
    EXPECT_EQ(session->access_token, "acc");
    EXPECT_EQ(session->refresh_token, "ref");

    server_->route("POST", "/api/sso/client-session", Reply{401, cases[0].body});
    EXPECT_EQ(client_session(client, kTicket).error(), NetKind::refused);
}

TEST_F(SigninHttp, BodiesAreCompactWithSortedKeys) {
    server_->route("POST", "/api/sso/client-session",
                   Reply{200, R"({"user":{"id":"u1"},"token":"acc","refreshToken":"ref"})"});
    server_->route("POST", "/api/auth/refresh", Reply{200, R"({"token":"","refreshToken":"new"})"});
    server_->route("POST", "/api/auth/logout", Reply{500, "oops"});
    auto client = signin_http_client();

    // The ticket holds a quote, a backslash, a two-byte UTF-8 letter, a newline and a slash. In
    // the expected body the quote, backslash and newline are escaped, while the letter's bytes C3
    // A9 and the slash go out as they are.
    ASSERT_TRUE(client_session(client, "t\"\\\xC3\xA9\n/").has_value());
    const auto refreshed = refresh_session(client, "ref+/=tok");
    ASSERT_TRUE(refreshed.has_value());
    EXPECT_EQ(refreshed->access_token, "");
    EXPECT_EQ(refreshed->refresh_token, "new");
    send_logout(client, "ref+/=tok");  // a 500 is simply dropped

    const auto session = posts("/api/sso/client-session");
    ASSERT_EQ(session.size(), 1u);
    EXPECT_EQ(session[0].body, "{\"ticket\":\"t\\\"\\\\\xC3\xA9\\n/\"}");
    // Here the ticket travels in the body; unlike mint_ticket, this request carries no bearer
    // token.
    EXPECT_EQ(session[0].header("Authorization"), "");
    const auto refresh = posts("/api/auth/refresh");
    ASSERT_EQ(refresh.size(), 1u);
    EXPECT_EQ(refresh[0].body, R"({"refreshToken":"ref+/=tok"})");
    const auto logout = posts("/api/auth/logout");
    ASSERT_EQ(logout.size(), 1u);
    // "everywhere" stands before "refreshToken" because keys are sorted. The comparison is by
    // bytes, so the order matters.
    EXPECT_EQ(logout[0].body, R"({"everywhere":true,"refreshToken":"ref+/=tok"})");
    for (const auto& r : {session[0], refresh[0], logout[0]}) {
        EXPECT_EQ(r.header("Content-Type"), "application/json");
        EXPECT_EQ(r.header("User-Agent"), "VorlaDesktop-Signin/0.1.0");
    }
}

TEST_F(SigninHttp, RefreshReplyShapes) {
    // The same rules as for a session, without the user: both strings must be present and may be
    // empty. The 401 and 500 rows carry a good body, so again the status decides.
    const struct {
        int status;
        std::string body;
        std::string expected;
    } cases[] = {
        {200, R"({"token":"a","refreshToken":"b"})", "ok"},
        {200, R"({"token":"","refreshToken":""})", "ok"},
        {200, R"({"token":"a"})", "bad-reply"},
        {200, R"({"token":"a","refreshToken":5})", "bad-reply"},
        {200, R"({"refreshToken":"b"})", "bad-reply"},
        {200, R"(["a","b"])", "bad-reply"},
        {401, R"({"token":"a","refreshToken":"b"})", "refused"},
        {500, R"({"token":"a","refreshToken":"b"})", "unavailable"},
    };
    for (const auto& c : cases) {
        server_->route("POST", "/api/auth/refresh", Reply{c.status, c.body});
        auto client = signin_http_client();
        const auto r = refresh_session(client, "0123456789abcdef");
        EXPECT_EQ(r ? std::string("ok") : std::string(net_kind_code(r.error())), c.expected) << c.body;
    }
}

// A good ticket is waiting on the server, so "unavailable" has to come from the client turning the
// token down before it sends anything; the empty record at the end confirms it.
TEST_F(SigninHttp, TokenThatIsNoHeaderValueSendsNothing) {
    server_->route("POST", "/api/sso/ticket", Reply{200, R"({"ticket":"T1cket-0123456789"})"});
    // A line feed or carriage return could end the header line, as "a\nX-Evil: 1" would to add a
    // header of its own. DEL, non-ASCII bytes and NUL are refused as well; the length 3 is needed
    // to get the NUL into the string.
    for (const std::string& token : {std::string("tok\n"), std::string("to\rk"), std::string("a\nX-Evil: 1"),
                                     std::string("tok\x7F"), std::string("t\xC3\xA9"), std::string("t\0k", 3)}) {
        auto client = signin_http_client();
        EXPECT_EQ(kind_text(mint_ticket(client, token)), "unavailable");
    }
    EXPECT_TRUE(posts("/api/sso/ticket").empty());
    // Tab, space and "~" (0x7E, the last printable ASCII character) pass, while other control
    // bytes such as 0x01 don't.
    EXPECT_TRUE(is_valid_header_value("Bearer a\tb ~"));
    EXPECT_FALSE(is_valid_header_value("a\x01"));
}

TEST_F(SigninHttp, UnreachableOrUntrustedServerIsUnavailable) {
    // Zero-filled and passed one byte short, so the name ends in a NUL even if it fills the space.
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    // The port is closed; the machine's own name is in /etc/hosts but not in
    // the server's certificate.
    for (const std::string& origin : {"https://" + std::string(test_settings::kPanelHost) + ":1", "https://" + std::string(host)}) {
        const auto start = std::chrono::steady_clock::now();
        auto client = signin_http_client(origin);
        EXPECT_EQ(kind_text(mint_ticket(client, "tok")), "unavailable") << origin;
        // Both failures have to show at once rather than by running into the 4000 ms connect
        // limit.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 4s) << origin;
    }
    // With the wrong name the handshake fails before any HTTP is sent, so the server has no
    // request, and no token, on record.
    EXPECT_TRUE(posts("/api/sso/ticket").empty());
}

// A CA that is in the system's bundle but has no hashed name in the CA folder
// (added to the bundle by hand) is still trusted, and the request goes out once.
TEST_F(SigninHttp, ACaInTheBundleAloneIsTrusted) {
    const std::filesystem::path folder = "/etc/ssl/certs";  // the world's own copy
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> hidden;  // link, target
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // Picks out links by the file name of their target, since the hashed link names themselves
        // aren't known here. Each target is kept exactly as read, so that a relative link can be
        // put back unchanged.
        if (!entry.is_symlink()) continue;
        const auto target = std::filesystem::read_symlink(entry.path());
        if (target.filename() != "vorla-test-world-ca.pem") continue;
        std::filesystem::remove(entry.path());
        hidden.emplace_back(entry.path(), target);
    }
    // Without this check the test could pass with the hashed name still in place and prove
    // nothing. Nothing has been removed if it fails, so returning before the guard below exists is
    // fine.
    ASSERT_FALSE(hidden.empty()) << "the test world's CA has no hashed name in " << folder;
    // Puts the links back when the test ends. It refers to hidden, so it must be declared after
    // it: locals are destroyed in reverse order, and the list has to outlive the guard.
    struct Restore {
        decltype(hidden)& links;
        ~Restore() {
            for (const auto& [link, target] : links) std::filesystem::create_symlink(target, link);
        }
    } restore{hidden};

    server_->route("POST", "/api/sso/ticket", Reply{200, R"({"ticket":"T1cket-0123456789"})"});
    auto client = signin_http_client();
    EXPECT_EQ(kind_text(mint_ticket(client, "tok")), "ok:" + kTicket);
    EXPECT_EQ(kind_text(mint_ticket(client, "tok")), "ok:" + kTicket);  // the client keeps the bundle
    // Two calls, two requests: falling back on the bundle must not cost a repeated POST.
    EXPECT_EQ(posts("/api/sso/ticket").size(), 2u);
}

// A listening TCP socket on a free loopback port.
int listen_on_loopback(int& port) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listener, 8), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return listener;
}

// A plain TCP server that reads one request head per connection and then
// does what it was told: send a reply start and stall, send a reply start and
// then body bytes without end, or say nothing.
class RawServer {
public:
    // The two headers_then_ modes send reply_ first. silent and headers_then_stall then keep the
    // connection open, while close_at_once hangs up without a byte.
    enum class Mode { headers_then_stall, headers_then_endless_body, silent, close_at_once };
    // Announces 100 body bytes but brings 10, the text {"ticket": and no more, so the client has
    // complete headers and waits for a rest that doesn't come.
    static constexpr std::string_view kStalledOk =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"ticket\":";

    // filler must not be empty, because the endless mode appends it until a chunk is full. The
    // socket listens and port_ is set before the thread starts, so origin() can be used as soon as
    // the constructor returns.
    explicit RawServer(Mode mode, std::string reply = std::string(kStalledOk), std::string filler = std::string(1024, ' '))
        : mode_(mode), reply_(std::move(reply)), filler_(std::move(filler)) {
        listener_ = listen_on_loopback(port_);
        thread_ = std::thread([this] { serve(); });
    }
    // Shutting the listener down wakes the accept4 that serve() is blocked in; its error return
    // ends the loop and lets the join finish.
    ~RawServer() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
        // The thread has ended by now, so connections_ can be read without a lock.
        for (const int fd : connections_) ::close(fd);
    }
    int port() const { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<std::string> heads() const {
        std::lock_guard lock(mutex_);
        return heads_;
    }

private:
    // Handles one connection at a time. In endless mode the next client isn't accepted until the
    // current one has hung up.
    void serve() {
        for (;;) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            std::string head;
            char buffer[1024];
            // Reads up to the blank line that ends the head. Body bytes arriving in the same recv
            // are kept in the text too, and a peer that closes early leaves a partial head on
            // record.
            while (head.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                head.append(buffer, static_cast<size_t>(n));
            }
            {
                // Recorded before anything is sent or closed, so once the client has seen the
                // outcome, heads() already holds its request.
                std::lock_guard lock(mutex_);
                heads_.push_back(head);
            }
            if (mode_ == Mode::headers_then_stall || mode_ == Mode::headers_then_endless_body) {
                (void)::send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL);
            }
            if (mode_ == Mode::headers_then_endless_body) {
                // Until the client gives up and closes its end.
                std::string chunk;
                while (chunk.size() < 64 * 1024) chunk += filler_;
                for (;;) {
                    // MSG_NOSIGNAL makes a send to a closed connection return an error instead of
                    // raising SIGPIPE, which would end the test process.
                    const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
                    if (n <= 0) break;
                }
            }
            if (mode_ == Mode::close_at_once || mode_ == Mode::headers_then_endless_body) {
                ::close(fd);
                continue;
            }
            connections_.push_back(fd);  // held open, never answered further
        }
    }

    Mode mode_;
    std::string reply_;
    std::string filler_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    // Filled by the serving thread and closed by the destructor after the join, so it needs no
    // mutex. heads_ does, since tests read it while the thread runs.
    std::vector<int> connections_;
    mutable std::mutex mutex_;
    std::vector<std::string> heads_;
};

// Answers the first request it is sent with `first_reply`, keeping the
// connection open for more; every later request is read in full and its
// connection closed without a word, as a server that drops an idle
// keep-alive connection just as a request arrives.
class OneReplyServer {
public:
    explicit OneReplyServer(std::string first_reply) : first_reply_(std::move(first_reply)) {
        listener_ = listen_on_loopback(port_);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    // The order matters. Joining the acceptor first means that no new socket or thread can appear;
    // shutting down the open sockets then wakes threads blocked in recv, and only after that can
    // they be joined.
    ~OneReplyServer() {
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        ::close(listener_);
        {
            // Released before the joins below: each connection thread takes this mutex to remove
            // its socket, so holding it while joining would deadlock.
            std::lock_guard lock(mutex_);
            for (const int fd : open_) ::shutdown(fd, SHUT_RDWR);
        }
        for (auto& t : connections_) t.join();  // each closes its own socket
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int requests() const { return requests_; }
    int connections() const { return accepted_; }

private:
    void accept_loop() {
        for (;;) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            ++accepted_;
            std::lock_guard lock(mutex_);
            // Listed before its thread starts, so the thread's later erase finds it and the
            // destructor can wake it.
            open_.push_back(fd);
            connections_.emplace_back([this, fd] { serve(fd); });
        }
    }

    // One whole request (head and Content-Length body) from `pending`, reading
    // more as needed; false when the peer closed first.
    static bool read_request(int fd, std::string& pending) {
        char buffer[4096];
        const auto more = [&] {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            pending.append(buffer, static_cast<size_t>(n));
            return true;
        };
        std::size_t head_end;
        while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
            if (!more()) return false;
        }
        std::string head = pending.substr(0, head_end);
        // Header names ignore case, so the head is lowered before the search.
        for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::size_t length = 0;
        if (const auto at = head.find("\r\ncontent-length:"); at != std::string::npos) {
            // The match is 17 bytes long, with its leading line break, and one more skips the
            // space after the colon. stoul stops at the end of the digits. Without the header the
            // length stays 0 and the request ends with its head.
            length = std::stoul(head.substr(at + 18));
        }
        // head_end is where the blank line starts, hence the 4. A head of 200 bytes with a 30-byte
        // body needs 234 bytes in pending, and the same 234 are erased below.
        while (pending.size() < head_end + 4 + length) {
            if (!more()) return false;
        }
        pending.erase(0, head_end + 4 + length);
        return true;
    }

    void serve(int fd) {
        std::string pending;
        while (read_request(fd, pending)) {
            // Counts across all connections, so a second request is dropped whether it comes on
            // the first connection or on a new one. The count goes up before the reply or the
            // close, so a client that has seen either finds it in requests().
            if (++requests_ == 1) {
                (void)::send(fd, first_reply_.data(), first_reply_.size(), MSG_NOSIGNAL);
                continue;
            }
            break;
        }
        {
            std::lock_guard lock(mutex_);
            // Taken off the list before it is closed; otherwise the destructor could shut down a
            // descriptor number that has since been given to another socket.
            std::erase(open_, fd);
        }
        ::close(fd);
    }

    std::string first_reply_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<int> requests_{0};
    std::atomic<int> accepted_{0};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<int> open_;
    std::vector<std::thread> connections_;
};

// status_line comes without its line break. Content-Length matches the body, so a client knows
// where the reply ends while the connection stays open.
std::string http_reply(std::string_view status_line, std::string_view body) {
    return std::string(status_line) + "\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

TEST_F(SigninHttp, ARequestIsNeverSentTwice) {
    OneReplyServer server(
        http_reply("HTTP/1.1 200 OK", R"({"user":{"id":"u1"},"token":"acc","refreshToken":"ref"})"));
    auto client = signin_http_client(server.origin());
    ASSERT_TRUE(client_session(client, kTicket).has_value());
    // The server reads this one and hangs up: it may have acted on the ticket,
    // so the request must not go out again on a new connection.
    const auto second = client_session(client, "T2cket-0123456789");
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), NetKind::unavailable);
    // A resent second request would make this 3.
    EXPECT_EQ(server.requests(), 2);
    EXPECT_EQ(server.connections(), 2);  // one connection per request
}

TEST_F(SigninHttp, FailingStatusIsFinalAtItsHeaders) {
    // Each reply announces a body that never comes.
    const struct {
        // May hold header lines as well, as the 302 row does with its Location.
        std::string status_line;
        NetKind kind;
    } cases[] = {
        {"HTTP/1.1 401 Unauthorized", NetKind::refused},
        {"HTTP/1.1 403 Forbidden", NetKind::refused},
        {"HTTP/1.1 500 Internal Server Error", NetKind::unavailable},
        {"HTTP/1.1 302 Found\r\nLocation: /elsewhere", NetKind::unavailable},
    };
    for (const auto& c : cases) {
        RawServer server(RawServer::Mode::headers_then_stall,
                         c.status_line + "\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n");
        auto client = signin_http_client(server.origin());
        const auto start = std::chrono::steady_clock::now();
        const auto ticket = mint_ticket(client, "tok");
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(ticket.has_value()) << c.status_line;
        EXPECT_EQ(ticket.error(), c.kind) << c.status_line;
        // Well under the 8000 ms body limit, so a client that waited for the announced 100 bytes
        // would fail here.
        EXPECT_LT(took, 2s) << c.status_line;
    }
}

TEST_F(SigninHttp, ReplyBodyIsBounded) {
    const std::string head = R"({"ticket":"T1cket-0123456789","pad":")";
    // Builds a valid ticket reply of exactly size bytes. The opening takes 37 and the closing
    // quote and brace 2, so padded(100) holds 61 "x". A size below 39 would wrap around in the
    // unsigned subtraction.
    const auto padded = [&](std::size_t size) { return head + std::string(size - head.size() - 2, 'x') + "\"}"; };
    ASSERT_EQ(padded(kMaxReplyBody).size(), kMaxReplyBody);

    auto client = signin_http_client();
    server_->route("POST", "/api/sso/ticket", Reply{200, padded(kMaxReplyBody)});
    const auto at_limit = mint_ticket(client, "tok");
    ASSERT_EQ(outcome(at_limit), "ok");
    EXPECT_TRUE(*at_limit == kTicket);
    // One byte over the limit and still valid JSON, so the size alone makes it bad. The parser is
    // then given the same body directly, to show that it holds the limit without the client's
    // help.
    server_->route("POST", "/api/sso/ticket", Reply{200, padded(kMaxReplyBody + 1)});
    EXPECT_EQ(outcome(mint_ticket(client, "tok")), "bad-reply");
    const auto over = read_json_reply(HttpReply{200, padded(kMaxReplyBody + 1), true});
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(), NetKind::bad_reply);

    // A body without end is cut off at the limit, long before its time-out.
    RawServer endless(RawServer::Mode::headers_then_endless_body,
                      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n" + padded(100));
    auto endless_client = signin_http_client(endless.origin());
    const auto start = std::chrono::steady_clock::now();
    // The endless body is a complete ticket object followed by spaces, which JSON allows. Cutting
    // it off and parsing what had arrived would yield a ticket, so reaching the limit has to count
    // as an error.
    EXPECT_EQ(outcome(mint_ticket(endless_client, "tok")), "bad-reply");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);

    // Nor can headers without end: libcurl caps their total size.
    RawServer endless_headers(RawServer::Mode::headers_then_endless_body, "HTTP/1.1 200 OK\r\n",
                              "X-Pad: " + std::string(1000, 'x') + "\r\n");
    auto headers_client = signin_http_client(endless_headers.origin());
    const auto headers_start = std::chrono::steady_clock::now();
    // "unavailable" rather than "bad-reply", because the headers never finished and there is no
    // reply to judge.
    EXPECT_EQ(outcome(mint_ticket(headers_client, "tok")), "unavailable");
    EXPECT_LT(std::chrono::steady_clock::now() - headers_start, 4s);
}

TEST_F(SigninHttp, SilentServerAndStalledBodyTimeOut) {
    server_->hang("POST", "/api/sso/ticket");
    RawServer stalled(RawServer::Mode::headers_then_stall);

    // Both waits run at once; each is bounded by its own 8 s limit.
    auto silent = std::async(std::launch::async, [] {
        const auto start = std::chrono::steady_clock::now();
        auto client = signin_http_client();
        const auto result = mint_ticket(client, "tok");
        return std::pair(kind_text(result), std::chrono::steady_clock::now() - start);
    });
    auto body = std::async(std::launch::async, [&] {
        const auto start = std::chrono::steady_clock::now();
        auto client = signin_http_client(stalled.origin());
        const auto result = mint_ticket(client, "tok");
        return std::pair(kind_text(result), std::chrono::steady_clock::now() - start);
    });

    const auto [silent_kind, silent_took] = silent.get();
    EXPECT_EQ(silent_kind, "unavailable");
    // The lower bound shows that the limit was really waited out, with half a second to spare; the
    // upper one leaves room for a slow machine but not for two 8 s waits in a row.
    EXPECT_GE(silent_took, 7500ms);
    EXPECT_LT(silent_took, 11s);

    const auto [body_kind, body_took] = body.get();
    EXPECT_EQ(body_kind, "bad-reply");  // the reply came, its body never finished
    EXPECT_GE(body_took, 7500ms);
    EXPECT_LT(body_took, 11s);
    // The request that timed out was not tried again.
    EXPECT_EQ(posts("/api/sso/ticket").size(), 1u);
}

TEST_F(SigninHttp, LogoutDoesNotWaitForTheReplysBody) {
    RawServer stalled(RawServer::Mode::headers_then_stall);
    auto client = signin_http_client(stalled.origin());
    const auto start = std::chrono::steady_clock::now();
    send_logout(client, "abcdefghijklmnop");
    // Its headers are in; a body that never comes is not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

TEST_F(SigninHttp, ProxiesComeFromTheEnvironment) {
    RawServer proxy(RawServer::Mode::close_at_once);
    const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
    {
        signin_test::ScopedEnv env;
        env.set("HTTPS_PROXY", proxy_url);
        auto client = signin_http_client();
        // With the proxy hanging up, the request has to fail; it must not go around the proxy to
        // the server.
        EXPECT_EQ(kind_text(mint_ticket(client, "secret-access")), "unavailable");
    }
    ASSERT_EQ(proxy.heads().size(), 1u);
    // The proxy is told the host and port and nothing of the request itself. Port 443 is the HTTPS
    // default.
    EXPECT_TRUE(proxy.heads()[0].starts_with("CONNECT " + std::string(test_settings::kPanelHost) + ":443 ")) << proxy.heads()[0];
    EXPECT_EQ(proxy.heads()[0].find("secret-access"), std::string::npos);  // inside the tunnel only

    server_->route("POST", "/api/sso/ticket", Reply{200, R"({"ticket":"T1cket-0123456789"})"});
    {
        signin_test::ScopedEnv env;
        env.set("https_proxy", proxy_url);
        env.set("NO_PROXY", std::string(test_settings::kPanelHost));
        auto client = signin_http_client();
        EXPECT_EQ(kind_text(mint_ticket(client, "tok")), "ok:" + kTicket);
    }
    // Still the one head from the first block: NO_PROXY names the host, so the second request went
    // straight to the server.
    EXPECT_EQ(proxy.heads().size(), 1u);
}

// Everything the library writes to standard error during a run of every
// request, failures included, must be free of tokens and tickets.
TEST_F(SigninHttp, NoSecretReachesStandardError) {
    const std::string access = "ACCESS-0123456789-secret";
    const std::string refresh = "REFRESH-0123456789-secret";
    const std::string ticket = "TICKET-0123456789-secret";
    server_->route("POST", "/api/sso/ticket", Reply{200, R"({"ticket":")" + ticket + "\"}"});
    server_->route("POST", "/api/sso/client-session",
                   Reply{200, R"({"user":{"id":"u1"},"token":")" + access + R"(","refreshToken":")" + refresh + "\"}"});
    server_->route("POST", "/api/auth/refresh", Reply{401, "{}"});
    // The error body repeats the refresh token, so a client that printed the bodies of failed
    // replies would be caught.
    server_->route("POST", "/api/auth/logout", Reply{500, refresh});

    signin_test::TempDir dir;
    const auto capture = dir.path() / "stderr";
    // Text already buffered is written out before the switch, so that it doesn't land in the
    // capture file. The second flush, before descriptor 2 is put back, keeps late output in the
    // file.
    std::fflush(stderr);
    // Redirects the descriptor itself rather than a C++ stream, so that direct writes by libraries
    // below are captured too.
    const int saved = ::dup(2);
    const int file = ::open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    ::dup2(file, 2);
    ::close(file);
    {
        // The clients live in an inner scope so that anything printed while they are destroyed is
        // captured as well. The calls cover success, a token that is no header value, 401, 500 and
        // a closed port.
        auto client = signin_http_client();
        (void)mint_ticket(client, access);
        (void)mint_ticket(client, access + "\n");
        (void)client_session(client, ticket);
        (void)refresh_session(client, refresh);
        send_logout(client, refresh);
        auto unreachable = signin_http_client("https://" + std::string(test_settings::kPanelHost) + ":1");
        (void)mint_ticket(unreachable, access);
        (void)refresh_session(unreachable, refresh);
    }
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);

    std::ifstream in(capture);
    std::stringstream text;
    text << in.rdbuf();
    // Stricter than needed to find a leak is the empty check at the end; this loop comes first so
    // that a failure tells whether a secret was in the text.
    for (const auto& secret : {access, refresh, ticket}) {
        EXPECT_EQ(text.str().find(secret), std::string::npos) << text.str();
    }
    EXPECT_EQ(text.str(), "");  // the library prints nothing at all
}

}  // namespace
