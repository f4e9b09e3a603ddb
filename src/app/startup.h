// Start-up of the agent: `run` assembles the shell and runs it; `setup_app` is its setup step.
#pragma once

#include "common/app_handle.h"
#include "common/clock.h"
#include "common/result.h"
#include "shell/shell.h"

namespace quorvex {

// Builds the application context and the shell and runs the event loop; ends the process with
// the exit code (0 after the tray's Quit or SIGTERM/SIGINT, 101 when the context cannot be built
// or when no display can be opened and no instance runs to hand over to). First of all it drops
// relative HOME and XDG base-directory variables from the environment (common/paths.h).
[[noreturn]] void run(int argc, char** argv);

class Store;

// Set-up steps 4 to 6 on an open store: the retention purge at `now`, `firstRunTs` written as
// decimal text when absent (a present value is left alone), and whether tracking starts on
// (exactly when `trackingEnabled` is "1").
bool prepare_store(Store& store, Timestamp now);

// The window-event handler: a close request hides the window and is cancelled.
void handle_window_event(ShellWindow& window, WindowEvent& event);

}  // namespace quorvex
