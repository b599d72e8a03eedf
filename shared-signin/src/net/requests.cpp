/*
 * Builds the JSON bodies of the sign-in calls, posts them through the client and picks the needed
 * strings out of the replies. A body that cannot be encoded stops a call before anything is sent.
 * Replies that are read go through read_json_reply, so a caller gets either checked strings or a
 * NetKind. Logout alone leaves this path, as it reports nothing back.
 */
#include "shared_signin/requests.h"

#include <nlohmann/json.hpp>

namespace shared_signin {
namespace {

using json = nlohmann::json;

// nlohmann's objects are ordered maps, so keys come out in ascending byte order.
std::optional<std::string> compact(const json& body) {
    try {
        return body.dump();
    } catch (const json::exception&) {
        return std::nullopt;  // a text that is not UTF-8
    }
}

// The pointer aims into `object` and is valid only while that value lives. Null covers a
// non-object, a missing key and a value of another type alike.
const json* string_field(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? &*it : nullptr;
}

// Errors keep their kind on the way up: a 401 gives refused, a 500 unavailable, and a 200 with
// broken JSON bad_reply.
std::expected<json, NetKind> post(SigninHttpClient& client, std::string_view path,
                                  const std::optional<std::string>& body,
                                  std::optional<std::string_view> bearer = std::nullopt) {
    if (!body) return std::unexpected(NetKind::unavailable);
    auto reply = client.post_json(path, *body, bearer);
    if (!reply) return std::unexpected(reply.error());
    return read_json_reply(std::move(*reply));
}

}  // namespace

std::optional<std::string> refresh_body(std::string_view refresh_token) {
    return compact(json{{"refreshToken", refresh_token}});
}

std::optional<std::string> logout_body(std::string_view refresh_token) {
    return compact(json{{"everywhere", true}, {"refreshToken", refresh_token}});
}

std::optional<std::string> ticket_body() { return compact(json{{"panel", "sulo-desktop"}}); }

std::optional<std::string> client_session_body(std::string_view ticket) {
    return compact(json{{"ticket", ticket}});
}

std::expected<RefreshedTokens, NetKind> refresh_session(SigninHttpClient& client, std::string_view refresh_token) {
    const auto value = post(client, kRefreshPath, refresh_body(refresh_token));
    if (!value) return std::unexpected(value.error());
    const json* token = string_field(*value, "token");
    const json* refreshed = string_field(*value, "refreshToken");
    if (!token || !refreshed) return std::unexpected(NetKind::bad_reply);
    return RefreshedTokens{token->get<std::string>(), refreshed->get<std::string>()};
}

void send_logout(SigninHttpClient& client, std::string_view refresh_token) {
    const auto body = logout_body(refresh_token);
    // Without a body nothing is sent and the caller is not told; forget_shared goes on to delete
    // the vault item either way.
    if (!body) return;
    // The sign-out goes on whatever the server says, so its reply is not read.
    (void)client.post_json(kLogoutPath, *body, std::nullopt, SigninHttpClient::ReplyBody::drop);
}

std::expected<std::string, NetKind> mint_ticket(SigninHttpClient& client, std::string_view access_token) {
    // The access token travels as a header, not in the body; one holding a newline fails
    // post_json's header check and ends as unavailable, unsent.
    const auto value = post(client, kTicketPath, ticket_body(), access_token);
    if (!value) return std::unexpected(value.error());
    const json* ticket = string_field(*value, "ticket");
    // The size counts bytes: a ticket of 15 is a bad reply, one of 16 passes.
    if (!ticket || ticket->get_ref<const std::string&>().size() < 16) return std::unexpected(NetKind::bad_reply);
    return ticket->get<std::string>();
}

std::expected<ClientSession, NetKind> client_session(SigninHttpClient& client, std::string_view ticket) {
    const auto value = post(client, kClientSessionPath, client_session_body(ticket));
    if (!value) return std::unexpected(value.error());

    // A reply that is valid JSON but no object, such as [], gets the end iterator here and is
    // rejected below before `user` is dereferenced.
    const auto user = value->is_object() ? value->find("user") : value->end();
    if (!value->is_object() || user == value->end() || !user->is_object()) return std::unexpected(NetKind::bad_reply);
    const json* id = string_field(*user, "id");
    if (!id || id->get_ref<const std::string&>().empty()) return std::unexpected(NetKind::bad_reply);
    const json* token = string_field(*value, "token");
    if (!token) return std::unexpected(NetKind::bad_reply);
    const json* refreshed = string_field(*value, "refreshToken");
    if (!refreshed) return std::unexpected(NetKind::bad_reply);
    return ClientSession{id->get<std::string>(), token->get<std::string>(), refreshed->get<std::string>()};
}

}  // namespace shared_signin
