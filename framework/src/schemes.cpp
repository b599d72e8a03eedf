// The two URI schemes of the framework: "shell" serves the embedded pages,
// "shell-ipc" carries page calls. A call is judged by the Origin header that
// the engine sets for the calling frame and by the window that holds the
// calling web view, never by anything the page writes into the call.
#include "core.h"

#include <brotli/decode.h>
#include <libsoup/soup.h>

namespace shell {

namespace {

std::expected<std::string, std::string> brotli_decompress(std::span<const unsigned char> input) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
    if (!state) return std::unexpected("out of memory");
    std::string out;
    const uint8_t* next_in = input.data();
    size_t avail_in = input.size();
    for (;;) {
        uint8_t buffer[16384];
        uint8_t* next_out = buffer;
        size_t avail_out = sizeof buffer;
        auto result =
            BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<char*>(buffer), sizeof buffer - avail_out);
        if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
        if (result == BROTLI_DECODER_RESULT_ERROR) return std::unexpected("corrupt embedded page");
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return std::unexpected("truncated embedded page");
    }
}

std::string mime_for(std::string_view path) {
    auto ends = [&](std::string_view s) { return path.ends_with(s); };
    if (ends(".html") || ends(".htm")) return "text/html";
    if (ends(".js")) return "text/javascript";
    if (ends(".css")) return "text/css";
    if (ends(".svg")) return "image/svg+xml";
    if (ends(".png")) return "image/png";
    if (ends(".json")) return "application/json";
    return "application/octet-stream";
}

// A response body, and who to tell once the engine is done with it.
struct Body {
    std::string text;
    std::shared_ptr<Delivery> delivery;
};

void free_body(gpointer data) {
    std::unique_ptr<Body> body(static_cast<Body*>(data));
    // The engine lets the stream go only after it has read it to its end and
    // passed the completion on (or dropped the request).
    if (body->delivery) body->delivery->answer_sent();
}

void finish(WebKitURISchemeRequest* request, int status, std::string body, const std::string& content_type,
            const std::vector<std::pair<std::string, std::string>>& headers,
            std::shared_ptr<Delivery> delivery = nullptr) {
    // The stream reads the text where it is; the bytes free it.
    auto* owned = new Body{std::move(body), std::move(delivery)};
    const gsize size = owned->text.size();
    GBytes* bytes = g_bytes_new_with_free_func(owned->text.data(), size, free_body, owned);
    auto stream = GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    auto response = GRef<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), h);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void on_local_request(WebKitURISchemeRequest* request, gpointer data) {
    auto& core = *static_cast<AppCore*>(data);
    std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "";
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};
    for (const auto& candidate : candidates) {
        auto it = core.config.pages.find("/" + candidate);
        if (it == core.config.pages.end()) continue;
        auto page = brotli_decompress(it->second);
        if (!page) break;
        std::vector<std::pair<std::string, std::string>> headers;
        if (core.config.content_security_policy)
            headers.emplace_back("Content-Security-Policy", *core.config.content_security_policy);
        finish(request, 200, std::move(*page), mime_for(candidate), headers);
        return;
    }
    GErrorPtr error{g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page")};
    webkit_uri_scheme_request_finish_error(request, error.get());
}

// The read sizes of a call's body, and the buffer a large one was read into,
// back from its command for the next.
constexpr gsize kFirstRead = 16 * 1024, kLargeRead = gsize{16} << 20;
constexpr std::size_t kReusedBuffer = kFirstRead + kLargeRead + kCallPadding;
std::mutex spare_mutex;
std::string spare_buffer;

std::string take_spare_buffer() {
    std::lock_guard lock(spare_mutex);
    return std::exchange(spare_buffer, std::string());
}

std::expected<std::string, std::string> read_body(WebKitURISchemeRequest* request, SoupMessageHeaders* headers) {
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    std::string body;
    if (!stream) return body;
    auto owned = GRef<GInputStream>::adopt(stream);
    // A declared length sizes the buffer once (one byte more shows the end).
    // The engine declares none for a page's fetch, so a small first read
    // serves the many small calls, and a body that fills it goes on in one
    // large reservation: only the pages the read fills are ever touched, so
    // a download chunk is read once, into one buffer, and never moved again.
    // That reservation is the last chunk's buffer when its command gave it back.
    const goffset declared = headers ? soup_message_headers_get_content_length(headers) : 0;
    gsize chunk = declared > 0 && declared < (goffset{1} << 30) ? static_cast<gsize>(declared) + 1 : kFirstRead;
    for (;;) {
        const std::size_t old = body.size();
        GError* raw = nullptr;
        gsize got = 0;
        gboolean ok = FALSE;
        // Room for the JSON reader's padding too, so the body is never copied
        // to make it. Not cleared first: the read fills what is kept.
        body.reserve(old + chunk + kCallPadding);
        body.resize_and_overwrite(old + chunk, [&](char* data, std::size_t) {
            ok = g_input_stream_read_all(owned.get(), data + old, chunk, &got, nullptr, &raw);
            return old + got;
        });
        if (!ok) {
            GErrorPtr error{raw};
            return std::unexpected("could not read the call: " + error_text(error.get()));
        }
        if (got < chunk) return body;
        chunk = std::max(kLargeRead, body.size());  // the buffer at least doubles
        if (body.size() == kFirstRead) {
            if (std::string spare = take_spare_buffer(); spare.capacity() >= kReusedBuffer) {
                spare.assign(body);
                body = std::move(spare);
            }
        }
    }
}

std::vector<std::pair<std::string, std::string>> cors_headers(const std::string& origin) {
    return {{"Access-Control-Allow-Origin", origin.empty() ? "*" : origin},
            {"Access-Control-Allow-Methods", "POST, OPTIONS"},
            {"Access-Control-Allow-Headers", "Content-Type"},
            {"Cache-Control", "no-store"}};
}

void answer(WebKitURISchemeRequest* request, const std::string& origin, bool ok, json value,
            std::shared_ptr<Delivery> delivery = nullptr) {
    json envelope(json::value_t::object);
    envelope["ok"] = ok;
    envelope[ok ? "value" : "error"] = std::move(value);
    finish(request, 200, to_json_text(envelope), "application/json", cors_headers(origin), std::move(delivery));
}

void on_ipc_request(WebKitURISchemeRequest* raw_request, gpointer data) {
    auto& core = *static_cast<AppCore*>(data);
    auto request = GRef<WebKitURISchemeRequest>::retain(raw_request);
    const char* method_c = webkit_uri_scheme_request_get_http_method(raw_request);
    const std::string method = method_c ? method_c : "GET";
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(raw_request);
    const char* origin_c = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    const std::string origin = origin_c ? origin_c : "";

    if (method == "OPTIONS") {
        finish(raw_request, 204, "", "text/plain", cors_headers(origin));
        return;
    }
    if (method != "POST") {
        answer(raw_request, origin, false, json("calls must be POST requests"));
        return;
    }

    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(raw_request);
    WindowEntry* entry = view ? core.find(view) : nullptr;
    if (!entry) {
        answer(raw_request, origin, false, json("the calling window is gone"));
        return;
    }

    const char* path_c = webkit_uri_scheme_request_get_path(raw_request);
    const std::optional<std::string> name = call_command(path_c ? path_c : "");
    const char* uri_c = webkit_uri_scheme_request_get_uri(raw_request);
    const bool bytes = is_bytes_call(uri_c ? uri_c : "");

    Caller caller = caller_from_origin(origin);
    caller.window_label = entry->label;
    caller.webview_label = entry->label;

    auto delivery = std::make_shared<Delivery>(core.weak_from_this(), entry->label);
    Resolver resolver(
        [request, origin, delivery](bool ok, json value) mutable {
            // A command settled on the GUI thread answers at once; the others
            // hand over, and the request goes with them, so its last reference
            // is dropped on the GUI thread that owns it.
            if (on_gui_thread()) return answer(request.get(), origin, ok, std::move(value), std::move(delivery));
            post_to_gui([request = std::move(request), origin = std::move(origin), ok, value = std::move(value),
                         delivery = std::move(delivery)]() mutable {
                answer(request.get(), origin, ok, std::move(value), std::move(delivery));
            });
        },
        delivery);

    if (!name) {
        resolver.reject("invalid call: the command name is not hex-encoded");
        return;
    }
    const std::string& command = *name;
    if (!core.config.acl.knows(command)) {
        resolver.reject("Command " + command + " not found");
        return;
    }
    if (!core.config.acl.allows(command, caller)) {
        resolver.reject("Command " + command + " not allowed by ACL");
        return;
    }

    auto body = read_body(raw_request, headers);
    if (!body) {
        resolver.reject(body.error());
        return;
    }
    auto payload = call_payload(std::move(*body), bytes);
    if (!payload) {
        resolver.reject(payload.error());
        return;
    }

    Invoke call{command, std::move(*payload), Window(core.shared_from_this(), entry->label),
                App(core.shared_from_this()), entry->label, std::move(resolver)};
    if (run_framework_command(core, call)) return;
    if (core.handler && core.handler(call)) return;
    call.resolver.reject("Command " + command + " not found");
}

}  // namespace

void Delivery::answer_sent() {
    std::unique_lock lock(mutex_);
    sent_ = true;
    if (waiting_.empty() || std::exchange(asked_, true)) return;
    lock.unlock();
    // Not from inside the engine's own release of the stream.
    post_to_gui([self = shared_from_this()] { self->round_trip(); });
}

void Delivery::then(std::function<void()> fn) {
    std::unique_lock lock(mutex_);
    if (confirmed_) {
        lock.unlock();
        post_to_gui(std::move(fn));
        return;
    }
    waiting_.push_back(std::move(fn));
    if (!sent_ || std::exchange(asked_, true)) return;
    lock.unlock();
    post_to_gui([self = shared_from_this()] { self->round_trip(); });
}

void Delivery::round_trip() {
    auto core = core_.lock();
    WindowEntry* entry = core ? core->find(label_) : nullptr;
    if (!entry) return confirmed();  // nothing left to deliver to
    // An isolated world, so the page's own globals are neither seen nor touched.
    static constexpr char kScript[] = "0";
    webkit_web_view_evaluate_javascript(entry->webview, kScript, -1, "shell-delivery", nullptr, nullptr,
                                        on_round_trip, new std::shared_ptr<Delivery>(shared_from_this()));
}

void Delivery::on_round_trip(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<Delivery>> self(static_cast<std::shared_ptr<Delivery>*>(data));
    GError* raw = nullptr;
    // A page that went meanwhile answers with an error: delivered as far as it can be.
    auto value = GRef<JSCValue>::adopt(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &raw));
    GErrorPtr discarded{raw};
    (*self)->confirmed();
}

void Delivery::confirmed() {
    std::vector<std::function<void()>> ready;
    {
        std::lock_guard lock(mutex_);
        confirmed_ = true;
        ready.swap(waiting_);
    }
    for (auto& fn : ready) fn();
}

void Resolver::after_delivery(std::function<void()> fn) const {
    if (state_ && state_->delivery) return state_->delivery->then(std::move(fn));
    post_to_gui(std::move(fn));
}

void reuse_call_buffer(std::string buffer) {
    // Exactly what a large body's read reserves: larger ones would stay resident.
    if (buffer.capacity() != kReusedBuffer) return;
    std::lock_guard lock(spare_mutex);
    spare_buffer = std::move(buffer);
}

void register_local_scheme(AppCore& core) {
    webkit_web_context_register_uri_scheme(core.web_context.get(), kLocalScheme, on_local_request, &core, nullptr);
    auto* security = webkit_web_context_get_security_manager(core.web_context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, kLocalScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kLocalScheme);
}

void register_ipc_scheme(AppCore& core) {
    webkit_web_context_register_uri_scheme(core.web_context.get(), kIpcScheme, on_ipc_request, &core, nullptr);
    auto* security = webkit_web_context_get_security_manager(core.web_context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, kIpcScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kIpcScheme);
}

}  // namespace shell
