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

enum class Runs { Gui, Task };

// Reads the command's arguments in the order of its row and runs its body.
using Body = CommandResult (*)(Invoke&);
// Runs once the page has its answer, for work that would otherwise cut the
// answer off (a reload of the calling page).
using AfterAnswer = void (*)(Invoke&, const CommandResult&);

struct Command {
    std::string_view name;
    Runs runs;
    Body body;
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
    Command{"vorla_signin_mint", Runs::Task, [](Invoke& c) -> CommandResult {
        TRY_ARG(access, shell::args::required<std::string>(c, "access"));
        return vorla_signin_mint(c.app, is_own_page(c.window), std::move(access));
    }},
    Command{"vorla_signin_share", Runs::Task, [](Invoke& c) -> CommandResult {
        TRY_ARG(ticket, shell::args::required<std::string>(c, "ticket"));
        return vorla_signin_share(c.app, is_own_page(c.window), std::move(ticket));
    }},
    Command{"vorla_signin_forget", Runs::Task, [](Invoke& c) { return vorla_signin_forget(c.app); }},
    Command{"vorla_signin_forget_here", Runs::Task,
            [](Invoke& c) { return vorla_signin_forget_here(c.app, is_own_page(c.window)); },
            [](Invoke& c, const CommandResult& answer) {
                if (!answer) return;
                // A navigation that starts before the answer has reached the
                // page's script cancels the page's call; give it a moment.
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
                sign_out_this_web_view(c.app, c.window);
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
        return vorla_update_chunk(*slot, c.app, data);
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
        return kerrin::vorla_kerrin_chunk(*slot, data);
    }},
    Command{"vorla_kerrin_cancel", Runs::Gui, [](Invoke& c) -> CommandResult {
        TRY_ARG(slot, slot_of<KerrinSlot>(c, "kerrin_slot"));
        return kerrin::vorla_kerrin_cancel(*slot);
    }},
    Command{"vorla_kerrin_install", Runs::Task, [](Invoke& c) -> CommandResult {
        TRY_ARG(kind, shell::args::optional<std::string>(c, "kind"));
        TRY_ARG(slot, slot_of<KerrinSlot>(c, "kerrin_slot"));
        return kerrin::vorla_kerrin_install(c.app, *slot, kind.value_or(""));
    }},
    Command{"vorla_kerrin_installed", Runs::Task, [](Invoke& c) { return kerrin::vorla_kerrin_installed(c.app); }},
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
    // Detached: the task owns the call and settles it from a worker.
    auto task = std::make_shared<Invoke>(std::move(call));
    task->app.runtime().spawn([task, command] { run(*command, *task); });
    return true;
}

}  // namespace vorla
