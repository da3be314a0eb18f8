/*
 * Holds the fixed command table and runs a named command from it. dispatch finds the name by
 * linear search. Inline commands run on the calling thread through run_guarded, and task commands
 * are queued on the pool with their reply shared. If the task cannot be started, the reply is
 * failed. runs_on and command_names answer from the same table, whose names are copied into kNames
 * at compile time.
 */
#include "dispatcher.hpp"

#include <array>
#include <exception>
#include <memory>
#include <new>

namespace fennow::shell {

namespace {

using Body = void (*)(CommandServices&, const nlohmann::json&, Reply&);

struct Command {
  std::string_view name;
  RunsOn runs;
  Body body;
};

// In the order the page's bridge lists the commands (ui/src/bridge/commands.ts).
constexpr std::array<Command, 11> kCommands{{
    {"app_info", RunsOn::Inline,
     [](CommandServices&, const nlohmann::json&, Reply& reply) { reply.succeed(app_info_json()); }},
    {"startup_paths", RunsOn::Inline,
     [](CommandServices& services, const nlohmann::json&, Reply& reply) { reply.answer(startup_paths(services)); }},
    {"expand_paths", RunsOn::Task,
     [](CommandServices& services, const nlohmann::json& args, Reply& reply) {
       reply.answer(batch::expand_paths(args, services.runtime, *services.batch));
     }},
    {"preview_image", RunsOn::Task,
     [](CommandServices& services, const nlohmann::json& args, Reply& reply) {
       reply.answer(preview_image(args, services.runtime.engine_workers()));
     }},
    {"process_images", RunsOn::Task,
     [](CommandServices& services, const nlohmann::json& args, Reply& reply) {
       reply.answer(batch::process_images(args, services.runtime, services.events, *services.batch));
     }},
    {"cancel_processing", RunsOn::Inline,
     [](CommandServices& services, const nlohmann::json&, Reply& reply) {
       reply.succeed(batch::cancel_processing(services.runtime) ? "true" : "false");
     }},
    {"open_result", RunsOn::Inline,
     [](CommandServices& services, const nlohmann::json& args, Reply& reply) {
       // A reveal may answer later, from the file manager's reply.
       auto pending = std::make_shared<Reply>(std::move(reply));
       // The Reply lives in a shared pointer because the callback may run after this body returns,
       // from the file manager's answer; every copy of the callback answers through that one
       // Reply.
       open_result(args, services.desktop, [pending](const CommandOutcome& outcome) { pending->answer(outcome); });
     }},
    {"export_diagnostics", RunsOn::Inline,
     [](CommandServices&, const nlohmann::json& args, Reply& reply) { reply.answer(export_diagnostics(args)); }},
    {"check_for_update", RunsOn::Task,
     [](CommandServices& services, const nlohmann::json&, Reply& reply) {
       // The page's arguments are discarded; the updater always receives an empty object.
       reply.answer(services.updater.check_for_update(nlohmann::json::object()));  // reads no argument
     }},
    {"download_update", RunsOn::Task,
     [](CommandServices& services, const nlohmann::json& args, Reply& reply) {
       reply.answer(services.updater.download_update(args, services.events));
     }},
    {"install_update", RunsOn::Inline, install_update},
}};

// Built by a constexpr lambda, so command_names returns a span over static storage without
// building anything at call time.
constexpr std::array<std::string_view, kCommands.size()> kNames = [] {
  std::array<std::string_view, kCommands.size()> names{};
  for (std::size_t i = 0; i < kCommands.size(); ++i) names[i] = kCommands[i].name;
  return names;
}();

const Command* find_command(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

// A body that throws still answers its call.
void run_guarded(const Command& command, CommandServices& services, const nlohmann::json& args, Reply& reply) {
  // Every failure text starts with this prefix, for example "Command preview_image failed: out of
  // memory".
  const std::string prefix = "Command " + std::string(command.name) + " failed: ";
  try {
    command.body(services, args, reply);
  } catch (const std::bad_alloc&) {
    reply.fail(prefix + "out of memory");
  } catch (const std::exception& failure) {
    reply.fail(prefix + failure.what());
  } catch (...) {
    reply.fail(prefix + "unknown failure");
  }
}

}  // namespace

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::optional<RunsOn> Dispatcher::runs_on(std::string_view name) {
  const Command* command = find_command(name);
  if (command == nullptr) return std::nullopt;
  return command->runs;
}

std::span<const std::string_view> Dispatcher::command_names() { return kNames; }

bool Dispatcher::dispatch(const std::string& name, nlohmann::json args, Reply reply) {
  const Command* command = find_command(name);
  if (command == nullptr) {
    reply.fail(command_not_found(name));
    return false;
  }
  // An inline body borrows the reply by reference and must answer it before returning or hand it
  // on, as open_result does.
  if (command->runs == RunsOn::Inline) {
    run_guarded(*command, services_, args, reply);
    return true;
  }
  // The arguments are moved into the task and the reply is shared, because the task may run after
  // dispatch returns. services is captured by reference, so it must outlive every queued task.
  auto owned = std::make_shared<Reply>(std::move(reply));
  const Status started = pool_.submit([command, &services = services_, args = std::move(args), owned] {
    run_guarded(*command, services, args, *owned);
  });
  // A failed submit drops the task unrun, so the shared reply has not been answered yet and is
  // failed here. dispatch still returns true because the name was known.
  if (!started) owned->fail("Could not start the command task: " + started.error().message);
  return true;
}

}  // namespace fennow::shell
