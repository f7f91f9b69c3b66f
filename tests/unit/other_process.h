// Other processes of this computer, and the lock entries that name them, for
// the tests of how a lock file's process is told alive or gone.
#pragma once

#include "lock_file.h"
#include "lock_process.h"
#include "temp_dir.h"

#include <cstdlib>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// The start time /proc gives `pid`, read here on its own; 0 if none.
inline unsigned long long StartTimeOf(pid_t pid) {
    const std::string text = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t end = text.rfind(')');
    if (end == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(end + 1));
    std::string field;
    for (int i = 0; i < 20; ++i)
        fields >> field;
    return std::strtoull(field.c_str(), nullptr, 10);
}

// The number of a process that has just ended: no process has it now.
inline pid_t GonePid() {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// A process that has ended and is not reaped yet: a zombie, which holds
// nothing any more. The caller reaps it (waitpid).
inline pid_t ZombiePid() {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    siginfo_t info = {};
    ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
    return child;
}

// A Tabulo's lock entry, of `host`, naming `process`.
inline std::string TabuloLockOf(const LockProcess& process, const std::string& host) {
    LockFileEntry entry;
    entry.name = "Luca Verdi (Tabulo)";
    entry.account = "luca";
    entry.host = host;
    entry.since = "17.12.2026 08:30";
    entry.profileUrl = FormatLockProcess(process);
    return FormatLockEntry(entry);
}
