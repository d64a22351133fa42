/*
 * Turns SIGINT into a true stored in the caller's flag, reached through a global pointer. The
 * pointer is set before the handler goes in and cleared only after it is out.
 */
#include "stop_signal.h"

#include <csignal>

namespace {

// A signal handler may only touch lock-free atomics.
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free);

std::atomic<std::atomic<bool>*> stop_flag = nullptr;

extern "C" void request_stop(int)
{
    if (std::atomic<bool>* flag = stop_flag.load())
        flag->store(true);
}

} // namespace

void stop_on_interrupt(std::atomic<bool>& flag)
{
    stop_flag.store(&flag);
    std::signal(SIGINT, request_stop);
}

void install_default_interrupt()
{
    std::signal(SIGINT, SIG_DFL);
    stop_flag.store(nullptr);
}
