// The test world's web server: HTTPS on 127.0.0.1:443 with the world's
// certificate and plain HTTP on 127.0.0.1:80, serving scripted pages and
// replies to every test host, and recording each request.
//
// Which reply a request gets, first match wins:
//   hang(method, path)        never answered until the server stops
//   hold(method, path)        held unanswered until release(method, path), then
//                             answered by the rules below
//   route_once(method, path)  queued replies, consumed in order
//   route(method, path)       the fixed reply
//   page(host, path)          GET/HEAD; a page for the request's host before one for any host
//   POST /report              204 with "Access-Control-Allow-Origin: *"
//   OPTIONS                   a permissive CORS preflight answer (204)
//   anything else             404
// Paths match exactly, without the query. Scripted replies are sent exactly as
// given: add CORS headers to a Reply when a page on another host reads it.
// Every request is logged on arrival, preflights and 404s included, so match on
// the method too when waiting for a POST.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace harness {

struct Reply {
    int status = 200;
    std::string body{};
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};
    std::vector<std::pair<std::string, std::string>> headers{};
};

struct Request {
    std::string method{};
    std::string scheme{};  // "https" or "http"
    std::string host{};    // the Host header without its port, lower case
    std::string path{};    // as sent, without the query
    std::string query{};   // raw, without '?'
    std::string body{};
    std::vector<std::pair<std::string, std::string>> headers{};

    // Case-insensitive; "" when absent.
    std::string header(std::string_view name) const;
};

class TestServer {
public:
    // Listens on 127.0.0.1:443 (TLS with VORLA_TEST_CERT/VORLA_TEST_KEY) and
    // 127.0.0.1:80. Fails with a clear text outside the test world.
    static std::expected<std::unique_ptr<TestServer>, std::string> start();
    ~TestServer();  // stops both listeners, also with hung or delayed requests pending
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    void page(std::string host, std::string path, std::string html);  // host "" = any host
    void route(std::string method, std::string path, Reply reply);
    void route_once(std::string method, std::string path, Reply reply);
    void hang(std::string method, std::string path);
    void hold(std::string method, std::string path);
    void release(const std::string& method, const std::string& path);

    std::vector<Request> requests() const;
    // Waits until a logged request (also one logged before the call) satisfies
    // pred and returns the first such; nullopt on time-out. pred runs under the
    // server's lock, so it must not call the server.
    std::optional<Request> wait_for(std::function<bool(const Request&)> pred,
                                    std::chrono::milliseconds timeout) const;
    // The same for a method and path, e.g. wait_for("POST", "/report", 5s).
    std::optional<Request> wait_for(std::string_view method, std::string_view path,
                                    std::chrono::milliseconds timeout) const;
    void clear_log();

    struct State;

private:
    TestServer();
    std::unique_ptr<State> state_;
};

}  // namespace harness
