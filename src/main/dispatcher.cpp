#include "dispatcher.h"

#include "own_page.h"

#include <array>

namespace vorla {

namespace {

using shell::Invoke;

enum class Runs { Gui, Task };

// Reads the command's arguments in the order of its row and runs its body.
using Body = CommandResult (*)(Invoke&);

struct Command {
    std::string_view name;
    Runs runs;
    Body body;
};

// Unwraps an argument or returns its rejection text from the enclosing body.
#define TRY_ARG(var, expr)                                         \
    auto var##_read = (expr);                                      \
    if (!var##_read) return std::unexpected(var##_read.error());   \
    auto var = std::move(*var##_read)

constexpr std::array kCommands = {
    Command{"vorla_gate_open", Runs::Gui, [](Invoke& c) { return vorla_gate_open(c.window); }},
    Command{"vorla_gate_show", Runs::Gui, [](Invoke& c) { return vorla_gate_show(c.window); }},
    Command{"vorla_app_ready", Runs::Gui, [](Invoke& c) { return vorla_app_ready(c.window); }},
};

#undef TRY_ARG

void settle(Invoke& call, CommandResult result) {
    if (result) call.resolver.resolve(std::move(*result));
    else call.resolver.reject(std::move(result.error()));
}

}  // namespace

bool invoke_handler(Invoke& call) {
    const Command* command = nullptr;
    for (const auto& c : kCommands) {
        if (c.name == call.command) command = &c;
    }
    if (!command) return false;
    if (command->runs == Runs::Gui) {
        settle(call, command->body(call));
        return true;
    }
    // Detached: the task owns the call and settles it from a worker.
    auto task = std::make_shared<Invoke>(std::move(call));
    task->app.runtime().spawn([task, body = command->body] { settle(*task, body(*task)); });
    return true;
}

std::vector<std::string_view> served_commands() {
    std::vector<std::string_view> names;
    for (const auto& c : kCommands) names.push_back(c.name);
    return names;
}

}  // namespace vorla
