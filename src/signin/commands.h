// The page's sign-in commands. Every failure is one short code, which is also
// the promise's rejection text; the blocking work runs on the runtime's
// blocking pool, one worker per kind of change.
#pragma once

#include "framework/app.h"

#include <expected>
#include <filesystem>
#include <string>

namespace vorla {

using CommandResult = std::expected<shell::json, std::string>;
// A worker's outcome: its boolean, or the code of its failure.
using SigninOutcome = std::expected<bool, std::string>;

// Publishes the page's access token as the shared record: ticket, session, record.
SigninOutcome mint_worker(std::filesystem::path store_dir, std::string access);
// Adopts a one-time ticket the page holds as the shared record.
SigninOutcome adopt_worker(std::filesystem::path store_dir, std::string ticket);
// Whether this program's own watcher follows a sign-out made here.
enum class OwnWatcher { follows, stays_out };
// The shared sign-out; true when a record was present. "no-marker" when the
// record is gone but the marker could not be advanced.
SigninOutcome forget_worker(std::filesystem::path store_dir, OwnWatcher own_watcher);

// `own_page` is the caller's own-page test of the calling window. The four
// changes give their answer at once, or the worker for the blocking pool.
CommandResult vorla_signin_state(bool own_page);
shell::AnswerOrBlocking vorla_signin_mint(bool own_page, std::string access);
shell::AnswerOrBlocking vorla_signin_share(bool own_page, std::string ticket);
shell::AnswerOrBlocking vorla_signin_forget();
// The shared sign-out for the calling page; once the page has its answer, the
// caller follows a success with `sign_out_this_web_view`.
shell::AnswerOrBlocking vorla_signin_forget_here(bool own_page);
// Clears the web views' data and, once that has finished, loads the panel page
// in the window.
void sign_out_this_web_view(const shell::App& app, const shell::Window& window);

}  // namespace vorla
