// libFuzzer target: the one classification of sign-in replies. The first two
// bytes pick the status and whether the body arrived whole; the rest is the body.
#include "shared_signin/http.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void broken(const char* what, long status) {
    std::fprintf(stderr, "reply with status %ld: %s\n", status, what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const long statuses[] = {200, 201, 204, 299, 300, 199, 401, 403, 404, 500, 0, -1, 100, 302};
    if (size < 2) return 0;
    shared_signin::HttpReply reply;
    reply.status = statuses[data[0] % (sizeof statuses / sizeof statuses[0])];
    reply.body_complete = (data[1] & 1) != 0;
    reply.body.assign(reinterpret_cast<const char*>(data + 2), size - 2);
    const long status = reply.status;
    const bool complete = reply.body_complete;

    const auto value = shared_signin::read_json_reply(reply);
    if (status == 401 || status == 403) {
        if (value || value.error() != shared_signin::NetKind::refused) broken("not refused", status);
        return 0;
    }
    if (status < 200 || status > 299) {
        if (value || value.error() != shared_signin::NetKind::unavailable) broken("not unavailable", status);
        return 0;
    }
    if (!value) {
        if (value.error() != shared_signin::NetKind::bad_reply) broken("2xx failing other than bad-reply", status);
        return 0;
    }
    if (!complete) broken("a partial body was read", status);
    // What was accepted is JSON that writes out and reads back the same.
    std::string written;
    try {
        written = value->dump();
    } catch (const nlohmann::json::exception& e) {
        broken(e.what(), status);
    }
    if (nlohmann::json::parse(written, nullptr, false) != *value) broken("does not read back", status);
    return 0;
}
