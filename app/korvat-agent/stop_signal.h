#pragma once
// Ctrl-C for the command-line host.

#include <atomic>

/// Makes SIGINT set `flag` from the signal handler itself. The run sees the flag at its next check
/// even when its model and tools never suspend and the event loop never runs again before it ends.
/// `flag` must outlive the handler; install_default_interrupt() restores the default action.
void stop_on_interrupt(std::atomic<bool>& flag);
void install_default_interrupt();

/// stop_on_interrupt(flag) for the lifetime of this object, then install_default_interrupt().
class InterruptStops {
public:
    explicit InterruptStops(std::atomic<bool>& flag) { stop_on_interrupt(flag); }
    ~InterruptStops() { install_default_interrupt(); }
    InterruptStops(const InterruptStops&) = delete;
    InterruptStops& operator=(const InterruptStops&) = delete;
};
