/*
 * Runs an HTTP and an HTTPS listener inside the test process and answers them from tables that the
 * test fills while they run. Both listeners feed one handler on pool threads, which logs the
 * request, may park it, then picks a reply. Tables, log and stop flag sit behind a single mutex,
 * and two condition variables link the threads: one announces new log entries, the other wakes
 * parked requests. Start binds both ports and waits for the accept loops before handing out the
 * server; destruction wakes parked requests before joining the listener threads.
 */
#include "test_server.h"

#include <httplib.h>

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace harness {

namespace {

// These ports are used both for binding and for recognising accepted sockets at shutdown, so both
// uses must stay in step.
constexpr int kHttpsPort = 443;
constexpr int kHttpPort = 80;
// Browsers keep several idle connections per host, and each holds a worker.
constexpr size_t kWorkers = 64;

// The four-iterator form of std::equal returns false for different lengths. The casts matter
// because std::tolower is undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// Cuts at the last colon only when it lies after any closing bracket, so "Example.test:443"
// becomes "example.test" while a bracketed IPv6 host without a port keeps its inner colons.
// Lowercasing here lets page registration and request lookup agree on the key.
std::string host_without_port(std::string host) {
    auto bracket = host.rfind(']');
    auto colon = host.rfind(':');
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) host.erase(colon);
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return host;
}

using Key = std::pair<std::string, std::string>;  // method, path

}  // namespace

// The first match in stored order wins, so later headers of the same name are reached only through
// the headers list.
std::string Request::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (iequals(key, name)) return value;
    return "";
}

// The mutex guards the flag, the log and the rule tables. The listener threads hold references to
// this object, so stop() must join them before it is destroyed.
struct TestServer::State {
    mutable std::mutex mutex;
    mutable std::condition_variable logged;
    // Shared by held requests, hung requests and delayed replies. Each waiter checks its own
    // predicate, so a wake-up meant for another one does no harm.
    std::condition_variable stopping_cv;
    bool stopping = false;

    std::vector<Request> log;
    std::map<Key, std::string> pages;  // (host, path) -> html
    std::map<Key, Reply> routes;
    std::map<Key, std::deque<Reply>> once;
    std::set<Key> hung;
    std::set<Key> held;

    std::unique_ptr<httplib::SSLServer> https;
    std::unique_ptr<httplib::Server> http;
    std::thread https_thread, http_thread;

    void handle(const std::string& scheme, const httplib::Request& in, httplib::Response& out);
    // Sleeps for up to d; false when the server began to stop meanwhile.
    bool sleep_unless_stopping(std::chrono::milliseconds d);
    void install(httplib::Server& server, const std::string& scheme);
    void stop();
};

// The wait drops the mutex, so other requests proceed during a delay. The caller must not hold the
// mutex already, as it is not recursive.
bool TestServer::State::sleep_unless_stopping(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex);
    return !stopping_cv.wait_for(lock, d, [&] { return stopping; });
}

// Runs on a worker thread, and may run many times at once. Precedence is hung, queued one-time
// reply, fixed route, page, then the built-in answers. For the target "/a?x=1" the path is "/a"
// and the query "x=1"; rules match on the path alone.
void TestServer::State::handle(const std::string& scheme, const httplib::Request& in, httplib::Response& out) {
    Request req;
    req.method = in.method;
    req.scheme = scheme;
    req.host = host_without_port(in.get_header_value("Host"));
    const std::string& target = in.target;
    auto question = target.find('?');
    req.path = target.substr(0, question);
    if (question != std::string::npos) req.query = target.substr(question + 1);
    req.body = in.body;
    for (const auto& [key, value] : in.headers) req.headers.emplace_back(key, value);

    // HEAD is served as GET, the way the page table is keyed.
    Key key{req.method == "HEAD" ? "GET" : req.method, req.path};
    std::optional<Reply> reply;
    std::optional<std::string> html;
    bool hang = false;
    {
        std::unique_lock lock(mutex);
        // Logged before any waiting, so a test can see a held request arrive through wait_for()
        // and only then release it.
        log.push_back(req);
        logged.notify_all();
        // release() and stop() both wake the waiters.
        stopping_cv.wait(lock, [&] { return stopping || !held.contains(key); });
        // Checked again after the wait, since the wake-up may come from stop() rather than
        // release().
        if (stopping) {
            out.status = 503;
            out.set_header("Connection", "close");
            return;
        }
        if (hung.contains(key)) {
            hang = true;
        } else if (auto q = once.find(key); q != once.end() && !q->second.empty()) {
            // Taken out under the lock, so two simultaneous requests can't receive the same queued
            // reply.
            reply = std::move(q->second.front());
            q->second.pop_front();
        } else if (auto r = routes.find(key); r != routes.end()) {
            reply = r->second;
        } else if (key.first == "GET") {
            // A page registered for the request's own host wins over the fallback entry. Only GET
            // and HEAD get this far, because the key of a HEAD request says GET.
            if (auto p = pages.find({req.host, req.path}); p != pages.end()) html = p->second;
            else if (auto any = pages.find({"", req.path}); any != pages.end()) html = any->second;
        }
    }

    if (hang) {
        std::unique_lock lock(mutex);
        stopping_cv.wait(lock, [&] { return stopping; });
        out.status = 503;
        out.set_header("Connection", "close");
        return;
    }
    if (reply) {
        // The lock is released by now and the reply is a local copy, so changing the tables during
        // the delay doesn't alter this answer.
        if (reply->delay.count() > 0 && !sleep_unless_stopping(reply->delay)) {
            out.status = 503;
            out.set_header("Connection", "close");
            return;
        }
        out.status = reply->status;
        // The header container is a multimap, so repeated names such as several Set-Cookie lines
        // are all sent.
        for (const auto& [name, value] : reply->headers) out.headers.emplace(name, value);
        if (!reply->body.empty() || !reply->content_type.empty())
            out.set_content(reply->body, reply->content_type.empty() ? "application/octet-stream" : reply->content_type);
        return;
    }
    if (html) {
        out.status = 200;
        out.set_content(*html, "text/html; charset=utf-8");
        return;
    }
    if (req.method == "POST" && req.path == "/report") {
        out.status = 204;
        out.set_header("Access-Control-Allow-Origin", "*");
        return;
    }
    // Answers CORS preflights that no rule has claimed. The origin is echoed because browsers
    // reject the "*" wildcard when credentials are allowed, and Vary keeps caches from reusing the
    // answer for another origin.
    if (req.method == "OPTIONS") {
        std::string origin = in.get_header_value("Origin");
        out.status = 204;
        out.set_header("Access-Control-Allow-Origin", origin.empty() ? "*" : origin);
        if (!origin.empty()) out.set_header("Access-Control-Allow-Credentials", "true");
        std::string methods = in.get_header_value("Access-Control-Request-Method");
        out.set_header("Access-Control-Allow-Methods",
                       methods.empty() ? "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS" : methods);
        std::string headers = in.get_header_value("Access-Control-Request-Headers");
        out.set_header("Access-Control-Allow-Headers", headers.empty() ? "*" : headers);
        out.set_header("Access-Control-Allow-Private-Network", "true");
        out.set_header("Access-Control-Max-Age", "600");
        out.set_header("Vary", "Origin");
        return;
    }
    out.status = 404;
    out.set_content("not found: " + req.method + " " + req.path, "text/plain");
}

void TestServer::State::install(httplib::Server& server, const std::string& scheme) {
    auto handler = [this, scheme](const httplib::Request& in, httplib::Response& out) { handle(scheme, in, out); };
    // httplib also sends HEAD requests to the Get handlers, so HEAD needs no registration.
    server.Get(".*", handler);
    server.Post(".*", handler);
    server.Put(".*", handler);
    server.Patch(".*", handler);
    server.Delete(".*", handler);
    server.Options(".*", handler);
    // Each listener gets its own pool of this size, and the server owns the returned queue. Held,
    // hung and delayed requests each occupy a worker until they finish.
    server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    // httplib's default adds SO_REUSEPORT, which would let a second server
    // share the port and take half the requests. TCP_NODELAY (inherited by
    // every accepted socket) as real servers have it: without it a reply that
    // follows TLS 1.3's session tickets waits for the client's delayed ACK,
    // 40 ms per request.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    });
}

// An idle keep-alive connection holds its worker for the keep-alive time-out
// even after stop(); shutting the accepted sockets down frees them at once.
static void shut_down_accepted_sockets() {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return;
    while (dirent* entry = readdir(dir)) {
        char* end = nullptr;
        long fd = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", which don't parse fully as numbers, and the descriptor of the
        // directory being read.
        if (!end || *end != '\0' || fd == dirfd(dir)) continue;
        struct stat st {};
        if (fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        int listening = 0;
        socklen_t len = sizeof listening;
        if (getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || listening)
            continue;
        sockaddr_in local{};
        socklen_t addr_len = sizeof local;
        if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &addr_len) != 0 ||
            local.sin_family != AF_INET)
            continue;
        int port = ntohs(local.sin_port);
        // The local port singles out the server's end: a client socket in the same process
        // normally has another local port. shutdown() rather than close() leaves the descriptor
        // with the worker that owns it.
        if (port == kHttpsPort || port == kHttpPort) shutdown(static_cast<int>(fd), SHUT_RDWR);
    }
    closedir(dir);
}

// The order matters. Setting the flag under the mutex keeps a waiter from missing it between its
// check and its sleep; parked handlers must then wake and idle connections end, or the joins would
// wait for them. The null and joinable checks let this run after a start that failed halfway.
void TestServer::State::stop() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    stopping_cv.notify_all();
    if (https) https->stop();
    if (http) http->stop();
    shut_down_accepted_sockets();
    if (https_thread.joinable()) https_thread.join();
    if (http_thread.joinable()) http_thread.join();
}

TestServer::TestServer() : state_(std::make_unique<State>()) {}

TestServer::~TestServer() { state_->stop(); }

std::expected<std::unique_ptr<TestServer>, std::string> TestServer::start() {
    const char* cert = std::getenv("VORLA_TEST_CERT");
    const char* key = std::getenv("VORLA_TEST_KEY");
    if (!cert || !*cert || !key || !*key)
        return std::unexpected(std::string(
            "test server: VORLA_TEST_CERT/VORLA_TEST_KEY are not set: run the test inside tests/harness/world"));

    std::unique_ptr<TestServer> server(new TestServer());
    State& s = *server->state_;
    s.https = std::make_unique<httplib::SSLServer>(cert, key);
    if (!s.https->is_valid())
        return std::unexpected("test server: cannot load the TLS certificate " + std::string(cert) + " / key " + key);
    s.http = std::make_unique<httplib::Server>();
    s.install(*s.https, "https");
    s.install(*s.http, "http");

    // Binding on the calling thread lets a taken port be reported as an error here, before any
    // thread exists.
    if (!s.https->bind_to_port("127.0.0.1", kHttpsPort))
        return std::unexpected(std::string(
            "test server: cannot listen on 127.0.0.1:443 (already taken, or not inside tests/harness/world as root)"));
    if (!s.http->bind_to_port("127.0.0.1", kHttpPort))
        return std::unexpected(std::string(
            "test server: cannot listen on 127.0.0.1:80 (already taken, or not inside tests/harness/world as root)"));
    // The reference stays valid when the TestServer pointer is returned, because the state has its
    // own heap allocation.
    s.https_thread = std::thread([&s] { s.https->listen_after_bind(); });
    s.http_thread = std::thread([&s] { s.http->listen_after_bind(); });

    // stop() is a no-op until the accept loops run, so wait for them.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!(s.https->is_running() && s.http->is_running())) {
        if (std::chrono::steady_clock::now() > deadline)
            return std::unexpected(std::string("test server: the listeners did not start"));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return server;
}

// Registering the same host and path again replaces the page, even while the server is running.
void TestServer::page(std::string host, std::string path, std::string html) {
    std::lock_guard lock(state_->mutex);
    state_->pages[{host_without_port(std::move(host)), std::move(path)}] = std::move(html);
}

void TestServer::route(std::string method, std::string path, Reply reply) {
    std::lock_guard lock(state_->mutex);
    state_->routes[{std::move(method), std::move(path)}] = std::move(reply);
}

// Replies queue up in order: after queuing A and B, the first matching request gets A, the second
// B, and the third falls through to the fixed route or page.
void TestServer::route_once(std::string method, std::string path, Reply reply) {
    std::lock_guard lock(state_->mutex);
    state_->once[{std::move(method), std::move(path)}].push_back(std::move(reply));
}

// Matching requests are logged but get no answer until the server stops. This outranks queued
// replies and leaves them unconsumed.
void TestServer::hang(std::string method, std::string path) {
    std::lock_guard lock(state_->mutex);
    state_->hung.insert({std::move(method), std::move(path)});
}

// Unlike a hang, this only postpones the choice of reply, so rules added before the release still
// apply. Repeated holds collapse into one entry, which a single release removes.
void TestServer::hold(std::string method, std::string path) {
    std::lock_guard lock(state_->mutex);
    state_->held.insert({std::move(method), std::move(path)});
}

void TestServer::release(const std::string& method, const std::string& path) {
    {
        std::lock_guard lock(state_->mutex);
        state_->held.erase({method, path});
    }
    // All waiters must be woken, since they wait for different keys and a single notification
    // could reach the wrong one.
    state_->stopping_cv.notify_all();
}

std::vector<Request> TestServer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->log;
}

// Scans the whole log from the start on every wake-up, so a request logged before the call matches
// at once and the earliest match is returned. The predicate runs with the mutex held and must not
// call back into the server, which would deadlock.
std::optional<Request> TestServer::wait_for(std::function<bool(const Request&)> pred,
                                             std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    std::optional<Request> found;
    state_->logged.wait_for(lock, timeout, [&] {
        for (const auto& r : state_->log)
            if (pred(r)) {
                found = r;
                return true;
            }
        return false;
    });
    return found;
}

// Compares the method as received, so waiting for GET doesn't match a HEAD request, although both
// share the same rules.
std::optional<Request> TestServer::wait_for(std::string_view method, std::string_view path,
                                            std::chrono::milliseconds timeout) const {
    return wait_for([method = std::string(method), path = std::string(path)](
                        const Request& r) { return r.method == method && r.path == path; },
                    timeout);
}

// Call this before an action whose request must be told apart from earlier ones, as wait_for()
// also matches old entries. Rules and queued replies stay in place.
void TestServer::clear_log() {
    std::lock_guard lock(state_->mutex);
    state_->log.clear();
}

}  // namespace harness
