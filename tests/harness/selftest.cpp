// Proves each piece of the test world works, the way the shell's tests use it.
#include "test_server.h"
#include "world_env.h"

#include "framework/gobject.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

// Last: Xlib defines macros (None, Bool) that clash with GoogleTest.
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
using harness::Reply;
using harness::TestServer;
namespace fs = std::filesystem;

// ASSERT_TRUE returns from the function it stands in, so this is a macro: inside a helper function
// it would leave only the helper and the test would run on. The caller supplies the closing
// semicolon.
#define REQUIRE_WORLD() \
    ASSERT_TRUE(harness::inside_world()) << "not inside the test world: run this binary as tests/harness/world -- <binary>"

using shell::GErrorPtr;
using shell::GRef;
// GLib calls may fail without an error set, or the check may fail for another reason, so a null
// pointer gets a fixed text instead of being followed.
std::string message(const GErrorPtr& e) { return e ? e->message : "(no error)"; }

std::vector<std::string> all_hosts() {
    auto h = harness::hosts();
    return {h.panel, h.data, h.deep, h.platform, h.foreign, "localhost"};
}

// Uses EXPECT, because ASSERT needs a function that returns void. A failed start is recorded here
// and comes back as null, so each test must still check the pointer before it uses the server.
std::unique_ptr<TestServer> start_server() {
    auto server = TestServer::start();
    EXPECT_TRUE(server.has_value()) << (server ? "" : server.error());
    return server ? std::move(*server) : nullptr;
}

// The starting values read as a failure: if no curl handle can be made, the caller sees
// CURLE_FAILED_INIT and status 0, not a reply that looks good. The status also stays 0 when the
// connection ends before any HTTP response.
struct CurlReply {
    CURLcode code = CURLE_FAILED_INIT;
    long status = 0;
    std::string body, error, headers;
};

// The callback libcurl calls for each piece of a body or header block, perhaps many times for one
// reply, so it appends. It must return the full byte count, since libcurl takes another number as
// a write error and ends the transfer.
size_t append_to_string(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// libcurl with its defaults: peer and host verification on, the system bundle.
CurlReply curl_request(const std::string& url, const std::string& method = "GET", const std::string& body = "",
                       std::vector<std::string> headers = {}) {
    // Runs one blocking request on a handle of its own, so no connection or option carries over
    // between calls. Transport trouble ends up in code and error, while an HTTP error such as 404
    // still gives CURLE_OK with that status.
    CurlReply r;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return r;
    // libcurl writes into this buffer during the transfer, so it must live until curl_easy_perform
    // returns. It starts empty so that the end of the function can tell whether a detailed message
    // was written.
    char error[CURL_ERROR_SIZE] = "";
    curl_slist* list = nullptr;
    // curl_slist_append copies the text and returns the head of the list, which has to be kept
    // each time. libcurl does not copy the list itself, so header_list owns it until the transfer
    // is over.
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(list, curl_slist_free_all);
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    // This changes only the method word in the request. Sending a body is switched on separately
    // by CURLOPT_POSTFIELDS, which also makes libcurl add its default form Content-Type, the one
    // the scripted-reply test looks for in the log.
    curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
    // The pointer is not copied, so body must outlive the transfer; as a reference parameter it
    // does. With an empty body no POSTFIELDS is set, and "POST" goes out without one.
    if (!body.empty()) curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, append_to_string);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, append_to_string);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &r.headers);
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
    // The limit also bounds tests that leave a request hanging in another thread: the request ends
    // after ten seconds even when the server never answers. The L matters, as libcurl reads a long
    // from the variable arguments.
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 10000L);
    r.code = curl_easy_perform(curl.get());
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &r.status);
    // Prefers the detailed message, and falls back to the general text for the code when the
    // buffer is still empty. On success the field therefore holds the text for "no error", so test
    // code and not error.
    r.error = *error ? error : curl_easy_strerror(r.code);
    return r;
}

// Compares without regard to case, in names and values alike. The added "\r\n" ties the match to
// the end of the line, so "Content-Type: text/html" does not match a line that goes on with ";
// charset=utf-8".
bool has_header_line(const std::string& headers, const std::string& line) {
    std::string lower_headers = headers, lower_line = line;
    // tolower is undefined for negative values other than EOF, and a plain char above 0x7F may be
    // negative, hence the cast to unsigned char first.
    for (auto* s : {&lower_headers, &lower_line})
        for (auto& c : *s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower_headers.find(lower_line + "\r\n") != std::string::npos;
}

// ---- the session ------------------------------------------------------------

TEST(World, FreshWritableFoldersAndACleanEnvironment) {
    REQUIRE_WORLD();
    fs::path world = harness::world_var("VORLA_WORLD_DIR");
    for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "TMPDIR"}) {
        fs::path dir = harness::world_var(name);
        ASSERT_FALSE(dir.empty()) << name << " is not set";
        // The folder must be a direct child of the world's folder, as the parent is compared as a
        // path. A trailing slash would fail too: the parent of "/w/home/" is "/w/home", not "/w".
        EXPECT_EQ(dir.parent_path(), world) << name << " is not inside the world's fresh folder";
        EXPECT_TRUE(fs::is_directory(dir)) << name;
        // The stream is a temporary, so the file is closed at the end of this statement and is
        // there when the next line looks for it.
        std::ofstream(dir / "probe") << "x";
        EXPECT_TRUE(fs::exists(dir / "probe")) << name << " is not writable";
        fs::remove(dir / "probe");
    }
    struct stat st {};
    ASSERT_EQ(stat(harness::world_var("XDG_RUNTIME_DIR").c_str(), &st), 0);
    // The mask drops the file-type bits that st_mode also carries, leaving just the permissions to
    // compare.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "XDG_RUNTIME_DIR must be mode 0700";

    // Any of these could turn the programs under test away from the world: to other data folders,
    // through a proxy, to another language or to other certificates. getenv is used directly
    // because it gives null for an unset variable and an empty string for one set to nothing, and
    // only unset passes.
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "VORLA_SHARED_SIGNIN",
                             "VORLA_SIGNIN_DIR", "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                             "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY", "LANGUAGE", "LC_ALL", "LC_MESSAGES",
                             "SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE"})
        EXPECT_EQ(std::getenv(name), nullptr) << name << " leaked into the world";
    EXPECT_EQ(harness::world_var("LANG"), "C.UTF-8");

    for (const char* name : {"VORLA_TEST_CERT", "VORLA_TEST_KEY", "VORLA_TEST_CA", "VORLA_STANDIN_LOG"})
        EXPECT_TRUE(fs::is_regular_file(harness::world_var(name))) << name << " does not name a file";
}

TEST(World, EveryTestHostResolvesToLoopback) {
    REQUIRE_WORLD();
    auto h = harness::hosts();
    EXPECT_EQ(h.deep, "deep.sub." + h.platform);
    for (const auto& host : all_hosts()) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        // With AI_ADDRCONFIG, IPv4 results come back only if the machine has an IPv4 address other
        // than loopback. A world with nothing but loopback would fail here, which is why the
        // message below asks about the link-local address.
        hints.ai_flags = AI_ADDRCONFIG;
        addrinfo* found = nullptr;
        int rc = getaddrinfo(host.c_str(), "443", &hints, &found);
        ASSERT_EQ(rc, 0) << host << " does not resolve: " << gai_strerror(rc)
                         << " (is the veth's link-local address there, is /etc/hosts bound?)";
        // Taken over only after the check on rc, because there is a list to free only when the
        // lookup succeeded.
        std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, freeaddrinfo);
        bool loopback_v4 = false;
        for (auto* a = found; a; a = a->ai_next) {
            if (a->ai_family != AF_INET) continue;
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof text);
            EXPECT_STREQ(text, "127.0.0.1") << host;
            loopback_v4 = true;
        }
        EXPECT_TRUE(loopback_v4) << host << " has no IPv4 address";
    }
}

TEST(World, DisplayIsAWorkingXServer) {
    REQUIRE_WORLD();
    ASSERT_FALSE(harness::world_var("DISPLAY").empty()) << "DISPLAY is not set";
    // A null name makes Xlib read DISPLAY, so this opens the same display that a program started
    // in the world would get.
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "cannot open X display " << harness::world_var("DISPLAY");
    int screen = DefaultScreen(display);
    EXPECT_EQ(DisplayWidth(display, screen), 1920);
    EXPECT_EQ(DisplayHeight(display, screen), 1080);
    EXPECT_EQ(DefaultDepth(display, screen), 24);
    XCloseDisplay(display);
}

TEST(World, SessionBusAnswersAndTheSecretServiceIsOwned) {
    REQUIRE_WORLD();
    GError* raw = nullptr;
    auto bus = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    GErrorPtr error(raw);
    ASSERT_TRUE(bus) << "no session bus at " << harness::world_var("DBUS_SESSION_BUS_ADDRESS") << ": " << message(error);
    // GLib wants the error pointer to be null before each call that may set it. The old error
    // already belongs to the smart pointer, so clearing raw here loses nothing. The libsecret test
    // follows the same pattern.
    raw = nullptr;
    // NameHasOwner is answered by the bus itself and does not start a service, so a true reply
    // means the secret service is already running. The call takes over the floating parameter
    // tuple; a reply of another type than "(b)" comes back as an error.
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        &raw);
    error.reset(raw);
    ASSERT_NE(reply, nullptr) << "the session bus does not answer: " << message(error);
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    EXPECT_TRUE(owned) << "org.freedesktop.secrets has no owner (gnome-keyring-daemon missing?)";
}

TEST(World, LibsecretStoresAndFindsAnItemInTheDefaultCollection) {
    REQUIRE_WORLD();
    // The attribute list of the schema ends with the null argument, as do the attribute lists in
    // the store, lookup and clear calls below. Leaving it out would make libsecret read past the
    // arguments.
    std::unique_ptr<SecretSchema, decltype(&secret_schema_unref)> owned_schema(
        secret_schema_new("io.vorla.TestWorld", SECRET_SCHEMA_NONE, "probe", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr),
        secret_schema_unref);
    const SecretSchema& schema = *owned_schema;
    GError* raw = nullptr;
    gboolean stored = secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, "test world probe",
                                                 "s3cret \"value\"", nullptr, &raw, "probe", "one", nullptr);
    GErrorPtr error(raw);
    ASSERT_TRUE(stored) << "libsecret cannot store in the default collection: " << message(error);
    raw = nullptr;
    gchar* found = secret_password_lookup_sync(&schema, nullptr, &raw, "probe", "one", nullptr);
    error.reset(raw);
    // An item that is not there gives null with no error set, so this failure may print "(no
    // error)". The quotes in the stored value check that it comes back unchanged.
    ASSERT_NE(found, nullptr) << "libsecret cannot find the item it stored: " << message(error);
    EXPECT_STREQ(found, "s3cret \"value\"");
    secret_password_free(found);
    // Returns true only if something was removed, so this checks the clearing and also leaves the
    // collection without the probe item for a later test.
    EXPECT_TRUE(secret_password_clear_sync(&schema, nullptr, nullptr, "probe", "one", nullptr));
}

// ---- TLS trust and the test server -------------------------------------------

TEST(World, LibcurlTrustsTheServerThroughTheSystemBundle) {
    REQUIRE_WORLD();
    auto server = start_server();
    ASSERT_TRUE(server);
    server->page("", "/hello", "<p>hello</p>");
    std::vector<std::string> urls;
    for (const auto& host : all_hosts()) urls.push_back("https://" + host + "/hello");
    // For an address libcurl looks for an IP entry in the certificate, not a host name, so this
    // URL needs the certificate to cover the address as well.
    urls.push_back("https://127.0.0.1/hello");
    for (const auto& url : urls) {
        auto r = curl_request(url);
        EXPECT_EQ(r.code, CURLE_OK) << url << ": " << r.error;
        EXPECT_EQ(r.status, 200) << url;
        EXPECT_EQ(r.body, "<p>hello</p>") << url;
    }
    auto plain = curl_request("http://" + harness::hosts().panel + "/hello?x=1");
    EXPECT_EQ(plain.code, CURLE_OK) << "plain http: " << plain.error;
    EXPECT_EQ(plain.status, 200);
    // The log keeps the order of arrival: the first entry is an https request from the loop and
    // the last is the plain one. The query is logged without its question mark.
    auto logged = server->requests();
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.back().scheme, "http");
    EXPECT_EQ(logged.back().host, harness::hosts().panel);
    EXPECT_EQ(logged.back().query, "x=1");
    EXPECT_EQ(logged.front().scheme, "https");
}

TEST(World, GnutlsThroughGioTrustsTheServer) {
    REQUIRE_WORLD();
    GTlsBackend* backend = g_tls_backend_get_default();
    ASSERT_TRUE(g_tls_backend_supports_tls(backend)) << "GIO has no TLS backend: install glib-networking";
    // GIO can load other TLS backends, and with one of those the rest of the test could pass
    // without saying anything about GnuTLS.
    EXPECT_STREQ(G_OBJECT_TYPE_NAME(backend), "GTlsBackendGnutls");

    auto server = start_server();
    ASSERT_TRUE(server);
    server->page("", "/gio", "via gio");
    for (const auto& host : all_hosts()) {
        auto client = GRef<GSocketClient>::adopt(g_socket_client_new());
        // With this set, connecting includes the TLS handshake and the certificate check. A
        // certificate that is not trusted therefore shows up as a null connection with an error,
        // before any HTTP is sent.
        g_socket_client_set_tls(client.get(), TRUE);
        g_socket_client_set_timeout(client.get(), 10);
        GError* raw = nullptr;
        auto connection = GRef<GSocketConnection>::adopt(
            g_socket_client_connect_to_host(client.get(), host.c_str(), 443, nullptr, &raw));
        GErrorPtr error(raw);
        ASSERT_TRUE(connection) << host << ": GnuTLS refused the test server: " << message(error);
        // "Connection: close" asks the server to end the connection after its reply. The read loop
        // below stops at end of stream and does not read Content-Length, so on a kept-open
        // connection it would wait for the timeout.
        std::string request = "GET /gio HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
        raw = nullptr;
        ASSERT_TRUE(g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(connection.get())),
                                              request.data(), request.size(), nullptr, nullptr, &raw))
            << host << ": " << (raw ? raw->message : "");
        std::string response;
        char buf[4096];
        GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection.get()));
        // Signed, because a read gives 0 at the end of the stream and -1 on an error. Both end the
        // loop, and the checks after it then judge whatever had arrived.
        gssize n;
        while ((n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr)) > 0) response.append(buf, static_cast<size_t>(n));
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test that does not scan the whole response.
        EXPECT_EQ(response.rfind("HTTP/1.1 200", 0), 0u) << host << ": " << response;
        EXPECT_NE(response.find("via gio"), std::string::npos) << host;
    }
}

TEST(TestServer, ScriptedRepliesInOrderThenTheFixedOne) {
    REQUIRE_WORLD();
    auto server = start_server();
    ASSERT_TRUE(server);
    const std::string base = "https://" + harness::hosts().data;
    // The fixed reply is registered before the one-time ones, yet must come last: one-time replies
    // are used up in their order first. Four POSTs thus give 503, 401, 200 and 200, the last
    // showing that the fixed reply is not used up.
    server->route("POST", "/api/session", Reply{.status = 200, .body = R"({"fixed":true})"});
    server->route_once("POST", "/api/session", Reply{.status = 503, .body = "first"});
    server->route_once("POST", "/api/session",
                       Reply{.status = 401, .body = "second", .content_type = "text/plain",
                             .headers = {{"X-Scripted", "yes"}}});
    struct Expected {
        long status;
        std::string body;
    };
    for (const auto& want : {Expected{503, "first"}, Expected{401, "second"}, Expected{200, R"({"fixed":true})"},
                             Expected{200, R"({"fixed":true})"}}) {
        auto r = curl_request(base + "/api/session", "POST", "{}");
        ASSERT_EQ(r.code, CURLE_OK) << r.error;
        EXPECT_EQ(r.status, want.status);
        EXPECT_EQ(r.body, want.body);
        if (want.status == 401) {
            EXPECT_TRUE(has_header_line(r.headers, "X-Scripted: yes")) << r.headers;
            EXPECT_TRUE(has_header_line(r.headers, "Content-Type: text/plain")) << r.headers;
        }
    }
    // The route was set for POST only, so a GET to the same path must find nothing.
    auto other_method = curl_request(base + "/api/session");
    EXPECT_EQ(other_method.status, 404);
    auto unknown = curl_request(base + "/nowhere", "DELETE");
    EXPECT_EQ(unknown.status, 404);

    auto log = server->requests();
    // Four scripted POSTs, one GET and one DELETE make six: requests answered with 404 are logged
    // too.
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].body, "{}");
    EXPECT_EQ(log[0].host, harness::hosts().data);
    EXPECT_EQ(log[0].header("content-type"), "application/x-www-form-urlencoded");
    // Header names are looked up without regard to case, and one that was not sent gives an empty
    // string.
    EXPECT_EQ(log[0].header("HOST"), harness::hosts().data);
    EXPECT_EQ(log[0].header("X-Absent"), "");
    EXPECT_EQ(log[5].method, "DELETE");
    EXPECT_EQ(log[5].path, "/nowhere");
    server->clear_log();
    EXPECT_TRUE(server->requests().empty());
}

TEST(TestServer, PagesByHostThenForAnyHost) {
    REQUIRE_WORLD();
    auto server = start_server();
    ASSERT_TRUE(server);
    auto h = harness::hosts();
    // The page for any host is registered first and the one for a single host second; the more
    // exact one must win for its host, and the other hosts keep the general page.
    server->page("", "/p", "any");
    server->page(h.foreign, "/p", "foreign");
    EXPECT_EQ(curl_request("https://" + h.panel + "/p").body, "any");
    auto foreign = curl_request("https://" + h.foreign + "/p");
    EXPECT_EQ(foreign.body, "foreign");
    EXPECT_TRUE(has_header_line(foreign.headers, "Content-Type: text/html; charset=utf-8")) << foreign.headers;
}

TEST(TestServer, ReportAndPreflightAnswerForPagesOnOtherHosts) {
    REQUIRE_WORLD();
    auto server = start_server();
    ASSERT_TRUE(server);
    auto h = harness::hosts();
    const std::string origin = "https://" + h.panel;
    // Acts as a browser would before a cross-origin POST with JSON and a custom header. The answer
    // must name the asking origin and repeat the requested headers, while the POST itself, further
    // down, is answered with "*".
    auto preflight = curl_request("https://" + h.data + "/report", "OPTIONS", "",
                                  {"Origin: " + origin, "Access-Control-Request-Method: POST",
                                   "Access-Control-Request-Headers: content-type, x-probe"});
    EXPECT_EQ(preflight.status, 204);
    EXPECT_TRUE(has_header_line(preflight.headers, "Access-Control-Allow-Origin: " + origin)) << preflight.headers;
    EXPECT_TRUE(has_header_line(preflight.headers, "Access-Control-Allow-Methods: POST")) << preflight.headers;
    EXPECT_TRUE(has_header_line(preflight.headers, "Access-Control-Allow-Headers: content-type, x-probe"))
        << preflight.headers;

    // The pause lets the main thread get into wait_for first, so the test covers waking a waiter
    // and not just finding a request already logged. The lambda uses h and origin by reference;
    // both outlive the future, whose destructor waits for the thread.
    auto later = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(100ms);
        return curl_request("https://" + h.data + "/report", "POST", R"({"saw":"it"})",
                            {"Origin: " + origin, "Content-Type: application/json"});
    });
    auto report = server->wait_for("POST", "/report", 10s);
    ASSERT_TRUE(report) << "no report arrived";
    EXPECT_EQ(report->body, R"({"saw":"it"})");
    auto reply = later.get();
    EXPECT_EQ(reply.status, 204);
    EXPECT_TRUE(has_header_line(reply.headers, "Access-Control-Allow-Origin: *")) << reply.headers;
    EXPECT_FALSE(server->wait_for([](const harness::Request& r) { return r.path == "/never"; }, 50ms));
}

TEST(TestServer, DelayedRepliesWaitAndStopDoesNotWaitForHungOnes) {
    REQUIRE_WORLD();
    auto server = start_server();
    ASSERT_TRUE(server);
    auto h = harness::hosts();
    server->route("GET", "/slow", Reply{.body = "late", .delay = 300ms});
    auto t0 = std::chrono::steady_clock::now();
    auto slow = curl_request("https://" + h.panel + "/slow");
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);
    EXPECT_EQ(slow.body, "late");

    server->hang("GET", "/hang");
    server->route("GET", "/very-slow", Reply{.body = "never", .delay = 60s});
    // The destructor of a future from std::async blocks until its thread is done. If an assertion
    // leaves the test early, it is the time limit in curl_request that lets these two finish.
    auto hung = std::async(std::launch::async, [&] { return curl_request("https://" + h.panel + "/hang"); });
    auto very_slow = std::async(std::launch::async, [&] { return curl_request("http://" + h.panel + "/very-slow"); });
    // An idle keep-alive connection must not hold the shutdown either.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> idle(curl_easy_init(), curl_easy_cleanup);
    std::string sink;
    curl_easy_setopt(idle.get(), CURLOPT_URL, ("https://" + h.panel + "/slow").c_str());
    curl_easy_setopt(idle.get(), CURLOPT_WRITEFUNCTION, append_to_string);
    curl_easy_setopt(idle.get(), CURLOPT_WRITEDATA, &sink);
    // The handle keeps its connection open after the transfer and is not cleaned up until the test
    // ends, so the server is stopped with an idle client still attached.
    ASSERT_EQ(curl_easy_perform(idle.get()), CURLE_OK);
    // Both requests must have reached the server before it is stopped, otherwise the shutdown
    // below would be timed with nothing pending.
    ASSERT_TRUE(server->wait_for("GET", "/hang", 5s));
    ASSERT_TRUE(server->wait_for("GET", "/very-slow", 5s));
    EXPECT_EQ(hung.wait_for(200ms), std::future_status::timeout) << "a hung request was answered";

    auto t1 = std::chrono::steady_clock::now();
    server.reset();
    auto took = std::chrono::steady_clock::now() - t1;
    // Two seconds is well under both the 60 s delay and the clients' own 10 s limit, so passing
    // means that the server cut the requests off and did not sit them out.
    EXPECT_LT(took, 2s) << "stopping the server waited for pending requests";
    EXPECT_NE(hung.get().status, 200);
    EXPECT_NE(very_slow.get().status, 200);
}

TEST(TestServer, HeldRequestsWaitForTheirReleaseThenGetTheirReply) {
    REQUIRE_WORLD();
    auto server = start_server();
    ASSERT_TRUE(server);
    auto h = harness::hosts();
    server->route("POST", "/held", Reply{.body = "answered"});
    server->hold("POST", "/held");
    auto held = std::async(std::launch::async, [&] { return curl_request("https://" + h.panel + "/held", "POST", "{}"); });
    // A held request is logged when it arrives, not when it is answered, so a test can wait here
    // and know that the request is in the server's hands.
    ASSERT_TRUE(server->wait_for("POST", "/held", 5s));
    EXPECT_EQ(held.wait_for(300ms), std::future_status::timeout) << "a held request was answered";
    EXPECT_EQ(curl_request("https://" + h.panel + "/other").status, 404);  // nothing else waits
    server->release("POST", "/held");
    ASSERT_EQ(held.wait_for(5s), std::future_status::ready);
    auto reply = held.get();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "answered");

    // A hold the server stops with ends its request too.
    server->hold("POST", "/held");
    // Drops the entry of the first held request, which has the same method and path, so that the
    // wait below finds the second one and the server is not stopped too early.
    server->clear_log();
    auto pending = std::async(std::launch::async, [&] { return curl_request("https://" + h.panel + "/held", "POST", "{}"); });
    ASSERT_TRUE(server->wait_for("POST", "/held", 5s));
    server.reset();
    EXPECT_NE(pending.get().status, 200);
}

TEST(TestServer, StartFailsClearlyWhenPortsAreTaken) {
    REQUIRE_WORLD();
    auto first = start_server();
    ASSERT_TRUE(first);
    // The first server is still alive and holds the ports. The failure must come back as an error
    // that names the address, not as a server that never gets a request.
    auto second = TestServer::start();
    ASSERT_FALSE(second.has_value());
    EXPECT_NE(second.error().find("127.0.0.1:443"), std::string::npos) << second.error();
}

// ---- stand-ins ----------------------------------------------------------------

TEST(Standins, FirstOnPathAndWhichFindsThem) {
    REQUIRE_WORLD();
    fs::path bin = fs::path(harness::world_var("VORLA_WORLD_DIR")) / "bin";
    std::string path = harness::world_var("PATH");
    EXPECT_EQ(path.substr(0, path.find(':')), bin.string()) << "the stand-ins are not first on PATH: " << path;
    for (const char* prog : {"spd-say", "xdg-open", "pkexec", "which"})
        EXPECT_TRUE(fs::exists(bin / prog)) << prog << " stand-in missing";

    harness::clear_standin_log();
    auto which = harness::run_child({"which", "spd-say"}, 10s);
    ASSERT_TRUE(which) << which.error();
    EXPECT_TRUE(which->exited_with(0)) << which->err;
    EXPECT_EQ(which->out, (bin / "spd-say").string() + "\n");
    auto calls = harness::standin_calls("which");
    ASSERT_TRUE(calls) << calls.error();
    ASSERT_EQ(calls->size(), 1u);
    // The logged arguments leave out the program's own name, which is kept apart in prog.
    EXPECT_EQ((*calls)[0].argv, std::vector<std::string>{"spd-say"});

    ASSERT_TRUE(harness::remove_standin("spd-say"));
    auto missing = harness::run_child({"which", "spd-say"}, 10s);
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_TRUE(missing->exited_with(1)) << "which found a program the world took away: " << missing->out;
    // A program that cannot be found gives no result at all, unlike one that runs and exits with
    // an error. Here it also shows that no other spd-say further along PATH took over.
    EXPECT_FALSE(harness::run_child({"spd-say"}, 10s).has_value());
    // The world is shared by the tests in this run, so the program has to be put back for those
    // that come later.
    ASSERT_TRUE(harness::restore_standin("spd-say"));
    auto back = harness::run_child({"which", "spd-say"}, 10s);
    ASSERT_TRUE(back) << back.error();
    EXPECT_TRUE(back->exited_with(0));
}

// Whatever the machine has installed: spd-say, xdg-open and pkexec are found
// only as stand-ins, and everything else on the machine's PATH still is.
TEST(Standins, TheMachinesOwnProgramsAreOutOfSight) {
    REQUIRE_WORLD();
    const fs::path bin = fs::path(harness::world_var("VORLA_WORLD_DIR")) / "bin";
    std::string path = harness::world_var("PATH");
    std::vector<fs::path> dirs;
    // The condition is <= so that a trailing colon counts: "a:b:" gives "a", "b" and an empty
    // entry at start 4, which the loop below then rejects. min turns "no more colons" into the end
    // of the string, and start moves past it to end the loop.
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t colon = std::min(path.find(':', start), path.size());
        dirs.emplace_back(path.substr(start, colon - start));
        start = colon + 1;
    }
    for (const auto& dir : dirs) {
        EXPECT_FALSE(dir.empty()) << "an empty PATH entry means the current folder: " << path;
        if (dir == bin) continue;
        for (const char* prog : {"spd-say", "xdg-open", "pkexec"}) {
            // symlink_status does not follow links, so a link whose target is missing is still
            // found.
            EXPECT_FALSE(fs::exists(fs::symlink_status(dir / prog))) << dir / prog << " is on the world's PATH";
        }
    }
    for (const char* system_tool : {"ls", "env", "openssl", "dbus-send"}) {
        auto found = harness::run_child({"which", system_tool}, 10s);
        ASSERT_TRUE(found) << found.error();
        EXPECT_TRUE(found->exited_with(0)) << system_tool << " is no longer on PATH: " << path;
        // Only starting the tool is checked. Its exit status is left alone, as not every tool
        // treats --version as a success.
        auto runs = harness::run_child({system_tool, "--version"}, 10s);
        ASSERT_TRUE(runs) << system_tool << ": " << runs.error();
    }
}

TEST(Standins, RecordArgumentsByteForByte) {
    REQUIRE_WORLD();
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"-w", "hello world"},
        {"say \"quoted\" and 'single'", "line one\nline two", "Grüße, 日本, 🙂", "", "tab\there\\back"},
        {"\x01\x1f\x7f", "bad \xff\xfe utf-8 \xc3", "\xed\xa0\x80 surrogate bytes", "--", "-"},
    };
    for (const char* prog : {"spd-say", "xdg-open", "pkexec"}) {
        for (const auto& args : cases) {
            // Cleared before each run, so that the single entry expected below can only come from
            // this program and this set of arguments.
            harness::clear_standin_log();
            std::vector<std::string> argv{prog};
            argv.insert(argv.end(), args.begin(), args.end());
            auto r = harness::run_child(argv, 10s);
            ASSERT_TRUE(r) << r.error();
            EXPECT_TRUE(r->exited_with(0)) << prog << ": " << r->err;
            auto calls = harness::standin_calls();
            ASSERT_TRUE(calls) << calls.error();
            ASSERT_EQ(calls->size(), 1u) << prog;
            EXPECT_EQ((*calls)[0].prog, prog);
            EXPECT_EQ((*calls)[0].argv, args) << prog;
            EXPECT_GT((*calls)[0].pid, 0);
        }
    }
}

TEST(Standins, ControlFilesScriptExitCodesAndDelays) {
    REQUIRE_WORLD();
    harness::script_standin_exit("xdg-open", 3);
    harness::script_standin_exit("which", 7);
    auto failing = harness::run_child({"xdg-open", "https://example.invalid/"}, 10s);
    ASSERT_TRUE(failing) << failing.error();
    EXPECT_TRUE(failing->exited_with(3));
    auto which = harness::run_child({"which", "spd-say"}, 10s);
    ASSERT_TRUE(which) << which.error();
    EXPECT_TRUE(which->exited_with(7));
    // A scripted exit code replaces the normal work of which: it prints no path, even though
    // spd-say is there to be found.
    EXPECT_EQ(which->out, "");
    auto other = harness::run_child({"pkexec", "true"}, 10s);
    ASSERT_TRUE(other) << other.error();
    EXPECT_TRUE(other->exited_with(0)) << "a script for one stand-in changed another";

    harness::script_standin_sleep("spd-say", 300ms);
    auto t0 = std::chrono::steady_clock::now();
    auto slow = harness::run_child({"spd-say", "slow"}, 10s);
    ASSERT_TRUE(slow) << slow.error();
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);
    EXPECT_TRUE(slow->exited_with(0));

    // The scripts stay in force until cleared, so they would change later tests. The run that
    // follows shows that xdg-open is back to exit code 0.
    for (const char* prog : {"xdg-open", "which", "spd-say"}) harness::clear_standin_script(prog);
    auto again = harness::run_child({"xdg-open", "x"}, 10s);
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->exited_with(0));
}

// ---- helpers ----------------------------------------------------------------

TEST(Helpers, ParseStandinLines) {
    // A case without a wanted call is a line that the parser must refuse.
    struct Case {
        std::string line;
        std::optional<harness::StandinCall> want;
    };
    const std::vector<Case> cases = {
        {R"({"prog":"spd-say","argv":["-w","hi"],"pid":12})", harness::StandinCall{"spd-say", {"-w", "hi"}, 12}},
        {R"( { "pid" : 3 , "argv" : [ ] , "prog" : "pkexec" } )", harness::StandinCall{"pkexec", {}, 3}},
        {R"({"prog":"x","argv":["a\"b\\c\/d\n\t\u0001\u00e9\ud83d\ude42"],"pid":1})",
         harness::StandinCall{"x", {"a\"b\\c/d\n\t\x01\xc3\xa9\xf0\x9f\x99\x82"}, 1}},
        {R"({"prog":"x","argv":["\udcff\udc80"],"pid":1})", harness::StandinCall{"x", {"\xff\x80"}, 1}},
        {R"({"prog":"x","argv":["a"]})", std::nullopt},
        {R"({"prog":"x","argv":["\ud83d"],"pid":1})", std::nullopt},
        {R"({"prog":"x","argv":["\udc00"],"pid":1})", std::nullopt},
        {R"({"prog":"x","argv":["a"],"pid":1} trailing)", std::nullopt},
        {R"({"prog":"x","argv":["a],"pid":1})", std::nullopt},
        {R"({"prog":"x","argv":["a"],"pid":1,"extra":2})", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = harness::parse_standin_line(c.line);
        if (c.want) {
            ASSERT_TRUE(got) << c.line << ": " << got.error();
            EXPECT_EQ(*got, *c.want) << c.line;
        } else {
            EXPECT_FALSE(got) << c.line << " should not parse";
        }
    }
}

TEST(Helpers, RunChildCapturesStatusOutputAndTimesOut) {
    auto listing = harness::run_child({"ls", "/no/such/path"}, 10s);
    ASSERT_TRUE(listing) << listing.error();
    EXPECT_FALSE(listing->timed_out);
    // GNU ls exits with 2 when it cannot reach a path named on its command line, and with 1 for
    // lesser trouble.
    EXPECT_EQ(listing->exit_code, 2);
    EXPECT_NE(listing->err.find("/no/such/path"), std::string::npos) << listing->err;

    // An entry with a value sets the variable for the child, and one with nullopt takes it away.
    // Variables not named here are not checked.
    auto env = harness::run_child({"env"}, 10s, {.env = {{"VORLA_PROBE", "set"}, {"HOME", std::nullopt}}});
    ASSERT_TRUE(env) << env.error();
    // The newline put in front lets the first line of the output match like the others, and makes
    // the search compare whole names: "\nHOME=" does not match a line such as "XDG_DATA_HOME=".
    EXPECT_NE(("\n" + env->out).find("\nVORLA_PROBE=set\n"), std::string::npos) << env->out;
    EXPECT_EQ(("\n" + env->out).find("\nHOME="), std::string::npos) << env->out;

    auto t0 = std::chrono::steady_clock::now();
    auto sleeper = harness::run_child({"sleep", "30"}, 200ms);
    ASSERT_TRUE(sleeper) << sleeper.error();
    EXPECT_TRUE(sleeper->timed_out);
    EXPECT_EQ(sleeper->signal, SIGKILL);
    // The bound sits far above the 200 ms limit, to allow for a busy machine, and far below the 30
    // s sleep, so it fails if the child was waited for and not killed.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);

    auto missing = harness::run_child({"no-such-program-anywhere"}, 1s);
    EXPECT_FALSE(missing.has_value());
}

}  // namespace
