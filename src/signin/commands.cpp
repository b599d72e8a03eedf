#include "signin/commands.h"

#include "context/settings.h"
#include "shared_signin/shared_signin.h"
#include "signin/log.h"
#include "signin/watcher.h"

#include <optional>
#include <utility>

namespace vorla {

namespace ss = shared_signin;

namespace {

CommandResult to_command(SigninOutcome outcome) {
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    return *outcome;
}

// A worker for the blocking pool, which settles the call with its outcome.
// A job dropped by the pool, or one that threw, delivered no result: "worker".
template <class Work>
shell::BlockingPart on_blocking_pool(Work work) {
    return {[work = std::move(work)]() mutable { return to_command(work()); }, "worker"};
}

// client-session, the record and its keyring write; under the caller's lock.
SigninOutcome publish_session(ss::SigninContext& context, std::string_view ticket) {
    auto session = ss::client_session(context.http, ticket);
    if (!session) return std::unexpected(ss::net_kind_code(session.error()));
    auto record = ss::shared_record_new(session->user_id, session->refresh_token);
    if (!record) return std::unexpected("no-vault");
    // The Secret Service's own text is dropped: it may describe the secret.
    if (!ss::vault_write(context.vault, ss::shared_record_to_json(*record))) return std::unexpected("no-vault");
    return true;
}

void log_outcome(std::string_view kind, const SigninOutcome& outcome) {
    signin_log(std::string(kind) + ": " + (outcome ? "shared record written" : outcome.error()));
}

// The shared sign-out, its outcome passed through `then` where it is known.
template <class Then>
shell::AnswerOrBlocking run_forget(OwnWatcher own_watcher, Then then) {
    if (!ss::shared_signin_enabled()) return to_command(then(false));
    return on_blocking_pool([dir = ss::signin_store_dir(), own_watcher, then]() mutable {
        return then(forget_worker(std::move(dir), own_watcher));
    });
}

}  // namespace

SigninOutcome mint_worker(std::filesystem::path store_dir, std::string access) {
    SigninOutcome outcome = [&]() -> SigninOutcome {
        auto context = ss::make_signin_context(std::move(store_dir));
        if (ss::trim_white_space(access).empty()) return std::unexpected("bad-token");
        auto lock = ss::acquire_device_lock(context);
        if (!lock) return std::unexpected("busy");
        // Sent as the page gave it; only the emptiness test trims.
        auto ticket = ss::mint_ticket(context.http, access);
        if (!ticket) return std::unexpected(ss::net_kind_code(ticket.error()));
        return publish_session(context, *ticket);
    }();  // the lock is released here, before the line is logged
    log_outcome("mint", outcome);
    return outcome;
}

SigninOutcome adopt_worker(std::filesystem::path store_dir, std::string ticket) {
    SigninOutcome outcome = [&]() -> SigninOutcome {
        auto context = ss::make_signin_context(std::move(store_dir));
        if (ss::trim_white_space(ticket).empty()) return std::unexpected("bad-ticket");
        auto lock = ss::acquire_device_lock(context);
        if (!lock) return std::unexpected("busy");
        return publish_session(context, ticket);
    }();
    log_outcome("adopt", outcome);
    return outcome;
}

SigninOutcome forget_worker(std::filesystem::path store_dir, OwnWatcher own_watcher) {
    auto context = ss::make_signin_context(std::move(store_dir));
    // Our own watcher takes the new marker as seen before any reader can see
    // it, so that no check of it, however it falls, acts on our own value.
    std::optional<std::pair<ss::SignedOutAt, ss::SignedOutAt>> raised;  // to, from
    ss::BeforeMarker before_marker;
    if (own_watcher == OwnWatcher::stays_out) {
        before_marker = [&raised](ss::SignedOutAt value) { raised.emplace(value, raise_last_seen(value)); };
    }
    auto forgotten = ss::forget_shared(context, before_marker);
    if (!forgotten) {
        const std::string code = ss::forget_error_code(forgotten.error());
        if (forgotten.error() == ss::ForgetError::no_marker) {
            // Not written after all: a later marker of the same value must still count.
            if (raised) lower_last_seen(raised->first, raised->second);
            signin_log("forget: " + code + " (the record is gone, but the other programs were not told)");
        } else {
            signin_log("forget: " + code);
        }
        return std::unexpected(code);
    }
    signin_log(forgotten->had_record ? "forget: record removed" : "forget: no record");
    return forgotten->had_record;
}

CommandResult vorla_signin_state(bool own_page) {
    if (!own_page) return std::unexpected("no");
    bool signed_in = false;
    if (ss::shared_signin_enabled()) {
        // A keyring that cannot be read counts as no record.
        auto record = ss::load_shared_record(ss::vault_ids());
        signed_in = record && record->has_value();
    }
    return shell::json{{"signed_in", signed_in}};
}

shell::AnswerOrBlocking vorla_signin_mint(bool own_page, std::string access) {
    if (!own_page) return std::unexpected("no");
    if (!ss::shared_signin_enabled()) return false;
    return on_blocking_pool([dir = ss::signin_store_dir(), access = std::move(access)]() mutable {
        return mint_worker(std::move(dir), std::move(access));
    });
}

shell::AnswerOrBlocking vorla_signin_share(bool own_page, std::string ticket) {
    if (!own_page) return std::unexpected("no");
    if (!ss::shared_signin_enabled()) return false;
    return on_blocking_pool([dir = ss::signin_store_dir(), ticket = std::move(ticket)]() mutable {
        return adopt_worker(std::move(dir), std::move(ticket));
    });
}

shell::AnswerOrBlocking vorla_signin_forget() {
    return run_forget(OwnWatcher::follows, [](SigninOutcome forgotten) { return forgotten; });
}

shell::AnswerOrBlocking vorla_signin_forget_here(bool own_page) {
    if (!own_page) return std::unexpected("no");
    // Our own sign-out is not news for our own watcher: the worker says so.
    return run_forget(OwnWatcher::stays_out, [](SigninOutcome forgotten) -> SigninOutcome {
        if (forgotten) signin_log("forget: this app clears its cookies now");
        return forgotten;
    });
}

void sign_out_this_web_view(const shell::App& app, const shell::Window& window) {
    clear_then_load(app, window, panel_address());
}

}  // namespace vorla
