#pragma once
// Runs a check with the rights of an ordinary user, so that tests about files the user may not read hold when
// the suite runs as root (root reads every file and lists every folder).

#include <functional>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvat::test {

/// Runs `check` as an ordinary user: in a child process that drops to the user and group "nobody" (65534) when
/// this process runs as root, in this process otherwise. True when `check` ran and returned true. The child
/// ends with _exit: `check` reports through its result only.
inline bool run_unprivileged(const std::function<bool()>& check)
{
    if (::geteuid() != 0)
        return check();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const bool dropped = ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
        ::_exit(dropped && check() ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace korvat::test
