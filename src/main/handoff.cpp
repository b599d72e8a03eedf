#include "handoff.h"

#include "shared_signin/shared_signin.h"
#include "signin/log.h"

#include <expected>

namespace vorla {

namespace ss = shared_signin;

const char* start_reason_text(StartReason reason) {
    switch (reason) {
        case StartReason::no_record: return "no-record";
        case StartReason::refused: return "refused";
        case StartReason::offline: return "offline";
        case StartReason::busy: return "busy";
        case StartReason::no_vault: return "no-vault";
    }
    return "offline";
}

namespace {

// Everything that needs the device lock; the guard ends with this function,
// before the caller logs.
std::expected<std::string, StartReason> hand_off_locked(ss::SigninContext& context, const std::string& start_address) {
    auto lock = ss::acquire_device_lock(context);
    if (!lock) return std::unexpected(StartReason::busy);

    // The read and the writes after it share one keyring session.
    ss::VaultSession keyring(context.vault);
    auto loaded = keyring.load_record();
    if (!loaded) return std::unexpected(StartReason::no_vault);
    if (!*loaded) return std::unexpected(StartReason::no_record);
    const ss::SharedRecord& stored = **loaded;

    auto refreshed = ss::refresh_session(context.http, stored.refresh_token);
    if (!refreshed) {
        if (refreshed.error() != ss::NetKind::refused) return std::unexpected(StartReason::offline);
        (void)keyring.remove();  // the reason stays "refused" whatever the deletion did
        return std::unexpected(StartReason::refused);
    }

    // The newest refresh token is kept before the ticket is asked for, so a
    // failed ticket still leaves a usable record.
    auto rotated = ss::shared_record_new(stored.user_id, refreshed->refresh_token);
    if (!rotated) return std::unexpected(StartReason::no_vault);
    if (!keyring.write(ss::shared_record_to_json(*rotated))) {
        return std::unexpected(StartReason::no_vault);
    }

    auto ticket = ss::mint_ticket(context.http, refreshed->access_token);
    if (!ticket) {
        if (ticket.error() != ss::NetKind::refused) return std::unexpected(StartReason::offline);
        (void)keyring.remove();
        return std::unexpected(StartReason::refused);
    }
    return ss::session_url(*ticket, ss::sanitize_next(start_address));
}

}  // namespace

std::optional<std::string> run_start_handoff(const std::string& start_address) {
    auto context = ss::make_signin_context();
    // The watcher's baseline, whatever happens next: a sign-out made before
    // this start is not news.
    last_seen_signed_out_at.exchange(ss::read_signed_out_at(context.store_dir));

    auto session = hand_off_locked(context, start_address);
    if (!session) {
        signin_log(std::string("start: own sign-in (") + start_reason_text(session.error()) + ")");
        return std::nullopt;
    }
    signin_log("start: shared session \u2192 ticket hand-off");
    return std::move(*session);
}

}  // namespace vorla
