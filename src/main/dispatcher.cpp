#include "dispatcher.h"

#include "kerrin/kerrin.h"
#include "own_page.h"
#include "signin/commands.h"
#include "speech.h"
#include "update.h"
#include "window_commands.h"

#include <array>
#include <chrono>
#include <thread>

namespace vorla {

namespace {

using shell::Invoke;

// Gui: at once on the GUI thread. Task: on an async worker. Blocking: its
// first part on an async worker, its waiting part on the blocking pool, which
// settles the call, so no worker waits for a lock, a request or a child.
enum class Runs { Gui, Task, Blocking };

// Reads the command's arguments in the order of its row and runs its body.
using Body = CommandResult (*)(Invoke&);
// The same for a Blocking command: gives the answer, or the part that waits.
using StagedBody = shell::AnswerOrBlocking (*)(Invoke&);
// Runs once the page has its answer, for work that would otherwise cut the
// answer off (a reload of the calling page).
using AfterAnswer = void (*)(Invoke&, const CommandResult&);

struct Command {
    constexpr Command(std::string_view n, Runs r, Body b, AfterAnswer after = nullptr)
        : name(n), runs(r), body(b), after_answer(after) {}
    constexpr Command(std::string_view n, Runs r, StagedBody b, AfterAnswer after = nullptr)
        : name(n), runs(r), staged(b), after_answer(after) {}
    std::string_view name;
    Runs runs;
    Body body = nullptr;
    StagedBody staged = nullptr;
    AfterAnswer after_answer = nullptr;
};

// Unwraps an argument or returns its rejection text from the enclosing body.
#define TRY_ARG(var, expr)                                         \
    auto var##_read = (expr);                                      \
    if (!var##_read) return std::unexpected(var##_read.error());   \
    auto var = std::move(*var##_read)

// A download slot from the framework's state; the setup hook registers both
// before any page can call, so a missing one is a fault of the set-up.
template <class Slot>
std::expected<Slot*, std::string> slot_of(Invoke& call, std::string_view field) {
    if (auto slot = call.app.state<Slot>()) return slot.get();
    return std::unexpected("state not managed: " + std::string(field) + " for command " + call.command);
}

using kerrin::KerrinSlot;

constexpr std::array kCommands = {
    Command{"tts_available", Runs::Gui, [](Invoke&) { return tts_available(); }},
    Command{"tts_speak", Runs::Gui, [](Invoke& c) -> CommandResult {
        TRY_ARG(text, shell::args::required<std::string>(c, "text"));
        TRY_ARG(lang, shell::args::optional<std::string>(c, "lang"));
        TRY_ARG(rate, shell::args::optional<float>(c, "rate"));
        return tts_speak(TtsSpeakArgs{std::move(text), std::move(lang), rate});
    }},
    Command{"tts_stop", Runs::Gui, [](Invoke&) { return tts_stop(); }},
    Command{"vorla_gate_open", Runs::Gui, [](Invoke& c) { return show_gate(c.window); }},
    Command{"vorla_gate_show", Runs::Gui, [](Invoke& c) { return show_gate(c.window); }},
    Command{"vorla_app_ready", Runs::Gui, [](Invoke& c) { return vorla_app_ready(c.window); }},
    Command{"vorla_window_ctl", Runs::Task, [](Invoke& c) -> CommandResult {
        TRY_ARG(op, shell::args::required<std::string>(c, "op"));
        TRY_ARG(width, shell::args::optional<double>(c, "width"));
        TRY_ARG(height, shell::args::optional<double>(c, "height"));
        return vorla_window_ctl(c.window, WindowCtlArgs{std::move(op), width, height});
    }},
    Command{"vorla_open_window", Runs::Task, [](Invoke& c) -> CommandResult {
        TRY_ARG(url, shell::args::required<std::string>(c, "url"));
        TRY_ARG(width, shell::args::optional<double>(c, "width"));
        TRY_ARG(height, shell::args::optional<double>(c, "height"));
        TRY_ARG(label, shell::args::optional<std::string>(c, "label"));
        TRY_ARG(title, shell::args::optional<std::string>(c, "title"));
        return vorla_open_window(c.app, OpenWindowArgs{std::move(url), width, height, std::move(label), std::move(title)});
    }},
    Command{"vorla_open_app_window", Runs::Gui, [](Invoke& c) -> CommandResult {
        TRY_ARG(url, shell::args::required<std::string>(c, "url"));
        return vorla_open_app_window(url);
    }},
    Command{"vorla_signin_state", Runs::Gui, [](Invoke& c) { return vorla_signin_state(is_own_page(c.window)); }},
    Command{"vorla_signin_mint", Runs::Blocking, [](Invoke& c) -> shell::AnswerOrBlocking {
        TRY_ARG(access, shell::args::required<std::string>(c, "access"));
        return vorla_signin_mint(is_own_page(c.window), std::move(access));
    }},
    Command{"vorla_signin_share", Runs::Blocking, [](Invoke& c) -> shell::AnswerOrBlocking {
        TRY_ARG(ticket, shell::args::required<std::string>(c, "ticket"));
        return vorla_signin_share(is_own_page(c.window), std::move(ticket));
    }},
    Command{"vorla_signin_forget", Runs::Blocking, [](Invoke&) { return vorla_signin_forget(); }},
    Command{"vorla_signin_forget_here", Runs::Blocking,
            [](Invoke& c) { return vorla_signin_forget_here(is_own_page(c.window)); },
            [](Invoke& c, const CommandResult& answer) {
                if (!answer) return;
                // A navigation that starts before the answer is in the page's
                // script cancels the page's call.
                c.resolver.after_delivery([app = c.app, window = c.window] { sign_out_this_web_view(app, window); });
            }},
    Command{"vorla_update_begin", Runs::Gui, [](Invoke& c) -> CommandResult {
        TRY_ARG(slot, slot_of<UpdateSlot>(c, "update_slot"));
        TRY_ARG(filename, shell::args::required<std::string>(c, "filename"));
        TRY_ARG(total, shell::args::optional<std::uint64_t>(c, "total"));
        return vorla_update_begin(*slot, filename, total);
    }},
    Command{"vorla_update_chunk", Runs::Gui, [](Invoke& c) -> CommandResult {
        TRY_ARG(data, shell::args::required<std::string>(c, "data"));
        TRY_ARG(slot, slot_of<UpdateSlot>(c, "update_slot"));
        return vorla_update_chunk(*slot, c.app, std::move(data));
    }},
    Command{"vorla_update_install", Runs::Gui, [](Invoke& c) -> CommandResult {
        TRY_ARG(slot, slot_of<UpdateSlot>(c, "update_slot"));
        return vorla_update_install(c.app, *slot);
    }},
    Command{"vorla_kerrin_begin", Runs::Gui, [](Invoke& c) -> CommandResult {
        TRY_ARG(slot, slot_of<KerrinSlot>(c, "kerrin_slot"));
        TRY_ARG(filename, shell::args::required<std::string>(c, "filename"));
        TRY_ARG(total, shell::args::optional<std::uint64_t>(c, "total"));
        return kerrin::vorla_kerrin_begin(*slot, filename, total);
    }},
    Command{"vorla_kerrin_chunk", Runs::Gui, [](Invoke& c) -> CommandResult {
        TRY_ARG(data, shell::args::required<std::string>(c, "data"));
        TRY_ARG(slot, slot_of<KerrinSlot>(c, "kerrin_slot"));
        return kerrin::vorla_kerrin_chunk(*slot, std::move(data));
    }},
    Command{"vorla_kerrin_cancel", Runs::Gui, [](Invoke& c) -> CommandResult {
        TRY_ARG(slot, slot_of<KerrinSlot>(c, "kerrin_slot"));
        return kerrin::vorla_kerrin_cancel(*slot);
    }},
    Command{"vorla_kerrin_install", Runs::Blocking, [](Invoke& c) -> shell::AnswerOrBlocking {
        TRY_ARG(kind, shell::args::optional<std::string>(c, "kind"));
        TRY_ARG(slot, slot_of<KerrinSlot>(c, "kerrin_slot"));
        return kerrin::vorla_kerrin_install(*slot, kind.value_or(""));
    }},
    Command{"vorla_kerrin_installed", Runs::Blocking, [](Invoke&) { return kerrin::vorla_kerrin_installed(); }},
    Command{"vorla_kerrin_launch", Runs::Gui, [](Invoke& c) -> CommandResult {
        TRY_ARG(path, shell::args::required<std::string>(c, "path"));
        return kerrin::vorla_kerrin_launch(path);
    }},
};

#undef TRY_ARG

void settle(Invoke& call, CommandResult result) {
    if (result) call.resolver.resolve(std::move(*result));
    else call.resolver.reject(std::move(result.error()));
}

void run(const Command& command, Invoke& call) {
    CommandResult result = command.body(call);
    if (!command.after_answer) return settle(call, std::move(result));
    settle(call, result);
    command.after_answer(call, result);
}

// On a worker: the quick part, then the waiting part handed to the blocking
// pool. The follow-up of an answer given at once goes there too, as it may wait.
void run_staged(const Command& command, const std::shared_ptr<Invoke>& call) {
    auto staged = command.staged(*call);
    if (auto* part = std::get_if<shell::BlockingPart>(&staged)) {
        return shell::settle_on_blocking_pool(call, std::move(*part), command.after_answer);
    }
    auto& answer = std::get<CommandResult>(staged);
    if (!command.after_answer) return settle(*call, std::move(answer));
    settle(*call, answer);
    call->app.runtime().spawn_blocking(
        [call, after = command.after_answer, answer = std::move(answer)] { after(*call, answer); });
}

}  // namespace

bool invoke_handler(Invoke& call) {
    const Command* command = nullptr;
    for (const auto& c : kCommands) {
        if (c.name == call.command) command = &c;
    }
    if (!command) return false;
    if (command->runs == Runs::Gui) {
        run(*command, call);
        return true;
    }
    // Detached: the task owns the call and settles it from a worker, or hands
    // it on to the blocking pool.
    auto task = std::make_shared<Invoke>(std::move(call));
    if (command->runs == Runs::Blocking) {
        task->app.runtime().spawn([task, command] { run_staged(*command, task); });
    } else {
        task->app.runtime().spawn([task, command] { run(*command, *task); });
    }
    return true;
}

}  // namespace vorla
