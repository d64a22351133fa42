#pragma once
// Ctrl-C for the command-line host.

#include <atomic>

/// Makes SIGINT set `flag` from the signal handler itself. The run sees the flag at its next check
/// even when its model and tools never suspend and the event loop never runs again before it ends.
/// `flag` must outlive the handler; install_default_interrupt() restores the default action.
void stop_on_interrupt(std::atomic<bool>& flag);
void install_default_interrupt();
