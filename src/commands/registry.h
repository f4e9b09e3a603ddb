// The table of the 19 commands: each name with its body and whether it runs on the task pool.
#pragma once

#include <string_view>

#include "commands/call.h"

namespace quorvex::commands {

struct Command {
  std::string_view name;
  CommandBody body;
  bool async;  // queued on the task pool instead of run inside the dispatch
};

// The command of exactly this name (case-sensitive), or null. The entry lives for the program.
const Command* find_command(std::string_view name);

}  // namespace quorvex::commands
