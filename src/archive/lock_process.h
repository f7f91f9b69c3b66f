// Which process of which computer wrote a lock file, beyond the host name
// people read in it: computers cloned from one image keep one host name, and
// one computer may reach a shared folder through two mounts whose fcntl locks
// do not see each other. These facts go in the lock entry's profile field,
// which LibreOffice reads only to tell its own entries.
#pragma once

#include <string>

struct LockProcess {
    std::string machine;      // the machine id (/etc/machine-id)
    std::string boot;         // the kernel's boot id: a new one at every start
    std::string pidNamespace; // the namespace `pid` counts in
    long pid = 0;
    unsigned long long started = 0; // clock ticks after boot, as /proc/PID/stat says
};

// This process; false when the system does not tell all of it (no machine
// id, no /proc): the lock file then names the host only, as older Tabulos'.
bool ThisProcess(LockProcess* process);

// "tabulo:machine=ID&boot=ID&pidns=N&pid=N&start=N". LibreOffice takes an
// entry for its own (and a stale one to replace) only when the field holds
// its own profile's URL, a file URL, and never shows it: this is none, and
// holds no comma or semicolon to escape.
std::string FormatLockProcess(const LockProcess& process);
// False for anything else: a LibreOffice profile, an older Tabulo's "".
bool ParseLockProcess(const std::string& field, LockProcess* process);

enum class ProcessState {
    Running,
    Gone,    // ended, its number taken by another process, or the computer started again
    Unknown, // counted in a pid namespace this process cannot look into
};
// What became of `process`, of this computer, as `self` sees it.
ProcessState StateOf(const LockProcess& process, const LockProcess& self);
