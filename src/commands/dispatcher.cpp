#include "commands/dispatcher.h"

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "app/task_pool.h"
#include "commands/args.h"
#include "commands/registry.h"
#include "common/error_texts.h"

namespace quorvex {
namespace {

using commands::Command;

// Decodes and runs one command; nothing escapes.
// NOLINTNEXTLINE(bugprone-exception-escape): replies dump with error_handler_t::replace, which never throws.
JsonReply run_guarded(const Command& command, std::string_view args_text,
                      const CommandState& state) noexcept {
  try {
    const commands::Args args(command.name, args_text);
    return command.body(commands::Call{command.name, args, state});
  } catch (const commands::Rejection& r) {
    return JsonReply::error(r.message);
  } catch (const std::exception& e) {
    return JsonReply::error(error_text::command_failed(command.name, e.what()));
  } catch (...) {
    return JsonReply::error(error_text::command_failed(command.name));
  }
}

}  // namespace

void dispatch_command(std::string_view name, std::string_view json_args_text, const CommandState& state,
                      CommandReply reply) noexcept {
  JsonReply outcome;
  std::shared_ptr<CommandReply> shared_reply;  // the reply while a task may own it
  try {
    const Command* command = commands::find_command(name);
    if (command == nullptr) {
      outcome = JsonReply::error(error_text::command_not_found(name));
    } else if (!command->async) {
      outcome = run_guarded(*command, json_args_text, state);
    } else {
      shared_reply = std::make_shared<CommandReply>(std::move(reply));
      std::shared_ptr<TaskPool> pool = state.pool ? state.pool : TaskPool::shared_default();
      // The task must not own the pool: the last reference would then die on a worker.
      CommandState task_state = state;
      task_state.pool.reset();
      const bool queued = pool->submit(
          // NOLINTNEXTLINE(bugprone-exception-escape): as run_guarded.
          [command, args = std::string(json_args_text), task_state, shared_reply]() noexcept {
            (*shared_reply)(run_guarded(*command, args, task_state));
          });
      if (queued) return;
      outcome = JsonReply::error(error_text::too_many_tasks(name));
    }
  } catch (...) {
    outcome = JsonReply::error(error_text::command_failed(name));
  }
  if (shared_reply) reply = std::move(*shared_reply);
  // NOLINTNEXTLINE(bugprone-use-after-move): `reply` was moved only into `shared_reply`, restored above.
  if (reply) reply(std::move(outcome));
}

}  // namespace quorvex
