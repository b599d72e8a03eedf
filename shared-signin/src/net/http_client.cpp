// The sign-in HTTP client over libcurl's multi interface, so that the reply
// and body time-outs are measured by us on the monotonic clock, to the
// millisecond. Nothing here prints: no CURLOPT_VERBOSE, no error buffer, and
// no error carries a header, a body or a token.
#include "shared_signin/http.h"

#include "framework/fatal.h"  // the standard library alone: no GUI comes with it

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace shared_signin {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using MultiPtr = std::unique_ptr<CURLM, MultiDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            shell::fatal("[vorla-signin] cannot initialise the HTTP client");
        }
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        if (!info || !(info->features & CURL_VERSION_SSL)) {
            shell::fatal("[vorla-signin] the HTTP client has no TLS support");
        }
    });
}

bool append_header(SlistPtr& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) return false;
    (void)list.release();  // `grown` now owns the old nodes too
    list.reset(grown);
    return true;
}

// Which parts of the system's trust store libcurl was built to use: a CA
// file (a bundle) and a CA folder (hashed names, as `openssl rehash` makes).
struct TrustStore {
    bool has_file = false;
    bool has_folder = false;
};

TrustStore builtin_trust_store(CURL* easy) {
    TrustStore store;
    char* file = nullptr;
    char* folder = nullptr;
    store.has_file = curl_easy_getinfo(easy, CURLINFO_CAINFO, &file) == CURLE_OK && file && *file;
    store.has_folder = curl_easy_getinfo(easy, CURLINFO_CAPATH, &folder) == CURLE_OK && folder && *folder;
    return store;
}

// Options that every request of a client carries. False when one is refused.
bool apply_base_options(CURL* easy, const HttpSettings& settings, const TrustStore& trust) {
    bool ok = curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    // Proxy CONNECT replies must not be taken for the server's reply.
    ok = ok && curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK;
    if (settings.user_agent) {
        ok = ok && curl_easy_setopt(easy, CURLOPT_USERAGENT, settings.user_agent->c_str()) == CURLE_OK;
    }
    if (settings.connect_timeout) {
        ok = ok && curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                                    static_cast<long>(settings.connect_timeout->count())) == CURLE_OK;
    }
    // TLS peer and host checks stay at libcurl's defaults (on), against the
    // system trust store; proxies come from the environment by default.
    // OpenSSL takes some 20 ms to build a store from the whole CA file, and
    // libcurl keeps a built store (per multi handle, so per client) only when
    // the file is its one source: beside the CA folder it builds one for each
    // fresh connection. The folder holds the same certificates under hashed
    // names, of which a handshake reads only the few its chain needs, so where
    // both exist the folder alone is used; a file alone is built once a client.
    if (trust.has_file && trust.has_folder) {
        ok = ok && curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr) == CURLE_OK;
    }
    return ok;
}

struct Transfer {
    CURL* easy = nullptr;
    long status = 0;
    bool headers_done = false;
    bool want_body = true;
    bool too_long = false;
    steady_clock::time_point headers_at;
    std::string body;

    bool failing_status() const { return status < 200 || status > 299; }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t length = size * count;
    const std::string_view line(data, length);
    if (line == "\r\n" || line == "\n") {
        long code = 0;
        if (curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) return 0;
        // An informational reply is followed by the real one.
        if (code >= 200) {
            transfer->status = code;
            transfer->headers_done = true;
            transfer->headers_at = steady_clock::now();
        }
    }
    return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t length = size * count;
    // The body of a failing reply is never needed: stop the transfer.
    if (!transfer->want_body || transfer->failing_status()) return 0;
    if (length > kMaxReplyBody - transfer->body.size()) {
        transfer->too_long = true;
        return 0;
    }
    transfer->body.append(data, length);
    return length;
}

}  // namespace

const char* net_kind_code(NetKind kind) {
    switch (kind) {
    case NetKind::refused: return "refused";
    case NetKind::unavailable: return "unavailable";
    case NetKind::bad_reply: return "bad-reply";
    }
    return "unavailable";
}

HttpSettings signin_http_settings() {
    return HttpSettings{"VorlaDesktop-Signin/0.1.0", milliseconds(4000), milliseconds(8000), milliseconds(8000)};
}

namespace {

HttpSettings fallback_settings() { return HttpSettings{std::nullopt, std::nullopt, milliseconds(30000), std::nullopt}; }

}  // namespace

bool is_valid_header_value(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b == '\t' || (b >= 0x20 && b <= 0x7E);
    });
}

struct SigninHttpClient::Impl {
    std::string origin;
    HttpSettings settings;
    TrustStore trust;
    bool fallback = false;
    EasyPtr easy;
    MultiPtr multi;
};

SigninHttpClient::SigninHttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SigninHttpClient::SigninHttpClient(SigninHttpClient&&) noexcept = default;
SigninHttpClient& SigninHttpClient::operator=(SigninHttpClient&&) noexcept = default;
SigninHttpClient::~SigninHttpClient() = default;

const std::string& SigninHttpClient::origin() const { return impl_->origin; }
const HttpSettings& SigninHttpClient::settings() const { return impl_->settings; }
bool SigninHttpClient::is_fallback() const { return impl_->fallback; }

SigninHttpClient signin_http_client(std::string origin) {
    global_init_once();
    auto impl = std::make_unique<SigninHttpClient::Impl>();
    impl->origin = std::move(origin);
    impl->easy.reset(curl_easy_init());
    impl->multi.reset(curl_multi_init());
    if (!impl->easy || !impl->multi) shell::fatal("[vorla-signin] cannot create the HTTP client");

    impl->settings = signin_http_settings();
    impl->trust = builtin_trust_store(impl->easy.get());
    if (!apply_base_options(impl->easy.get(), impl->settings, impl->trust)) {
        curl_easy_reset(impl->easy.get());
        impl->settings = fallback_settings();
        impl->fallback = true;
        impl->trust = {};  // libcurl's own defaults in every respect
        if (!apply_base_options(impl->easy.get(), impl->settings, impl->trust)) {
            shell::fatal("[vorla-signin] cannot configure the HTTP client");
        }
    }
    return SigninHttpClient(std::move(impl));
}

std::expected<HttpReply, NetKind> SigninHttpClient::post_json(std::string_view path, std::string_view body,
                                                              std::optional<std::string_view> bearer,
                                                              ReplyBody reply_body) {
    CURL* easy = impl_->easy.get();
    CURLM* multi = impl_->multi.get();
    const HttpSettings& settings = impl_->settings;

    SlistPtr headers;
    if (!append_header(headers, "Content-Type: application/json") || !append_header(headers, "Expect:")) {
        return std::unexpected(NetKind::unavailable);
    }
    if (bearer) {
        if (!is_valid_header_value(*bearer)) return std::unexpected(NetKind::unavailable);
        if (!append_header(headers, "Authorization: Bearer " + std::string(*bearer))) {
            return std::unexpected(NetKind::unavailable);
        }
    }

    Transfer transfer;
    transfer.easy = easy;
    transfer.want_body = reply_body == ReplyBody::read;
    const std::string url = impl_->origin + std::string(path);

    curl_easy_reset(easy);
    bool ok = apply_base_options(easy, settings, impl_->trust);
    // libcurl sends a request again on a new connection when a reused one dies
    // before the reply; a one-time ticket must never be delivered twice.
    ok = ok && curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_URL, url.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_POST, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, std::string(body).c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
    if (bearer) {
        ok = ok && curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK;
    }
    if (!ok || curl_multi_add_handle(multi, easy) != CURLM_OK) {
        curl_easy_reset(easy);  // drops every pointer into this frame
        return std::unexpected(NetKind::unavailable);
    }

    const auto start = steady_clock::now();
    const auto reply_deadline = start + settings.reply_timeout;
    bool done = false;
    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) break;
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                done = true;
                result = message->data.result;
            }
        }
        if (done) break;
        // Only a 2xx body is ever read; a failing status is final at once.
        if (transfer.headers_done && (!transfer.want_body || transfer.failing_status())) break;

        const auto deadline = !transfer.headers_done ? reply_deadline
                              : settings.body_timeout ? transfer.headers_at + *settings.body_timeout
                                                      : reply_deadline;
        const auto now = steady_clock::now();
        if (now >= deadline) break;
        const auto wait = std::chrono::duration_cast<milliseconds>(deadline - now) + milliseconds(1);
        const int wait_ms = static_cast<int>(std::min<milliseconds::rep>(wait.count(), 1000));
        if (curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr) != CURLM_OK) break;
    }
    curl_multi_remove_handle(multi, easy);
    curl_easy_reset(easy);

    if (!transfer.headers_done) return std::unexpected(NetKind::unavailable);
    HttpReply reply;
    reply.status = transfer.status;
    reply.body_complete = done && result == CURLE_OK && !transfer.too_long;
    reply.body = std::move(transfer.body);
    return reply;
}

std::expected<nlohmann::json, NetKind> read_json_reply(HttpReply reply) {
    if (reply.status == 401 || reply.status == 403) return std::unexpected(NetKind::refused);
    if (reply.status < 200 || reply.status > 299) return std::unexpected(NetKind::unavailable);
    if (!reply.body_complete || reply.body.size() > kMaxReplyBody) return std::unexpected(NetKind::bad_reply);
    // The JSON reader would take a NUL as the end of the text and ignore what follows.
    if (reply.body.find('\0') != std::string::npos) return std::unexpected(NetKind::bad_reply);
    auto value = nlohmann::json::parse(reply.body, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::unexpected(NetKind::bad_reply);
    return value;
}

}  // namespace shared_signin
