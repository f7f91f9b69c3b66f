#include "lock_process.h"

#include "file_io.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

namespace {

const char* const kScheme = "tabulo:";

// A value of the field: letters, digits and dashes only, so that it needs
// no escaping and splits cleanly on '&' and '='.
bool IsPlain(const std::string& value) {
    if (value.empty())
        return false;
    for (const char c : value) {
        const bool plain =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!plain)
            return false;
    }
    return true;
}

bool IsNumber(const std::string& value) {
    return !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
}

// The first line of a small system file, if it is a plain value.
std::string ReadValue(const char* path) {
    std::string text;
    if (ReadSmallFile(AT_FDCWD, path, &text) != 0)
        return "";
    text = text.substr(0, text.find('\n'));
    return IsPlain(text) ? text : "";
}

// systemd's id, or D-Bus's where systemd keeps none. An image made for
// cloning may hold "uninitialized" or nothing until its first boot.
std::string MachineId() {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        const std::string id = ReadValue(path);
        if (id.size() == 32 && id.find_first_not_of("0123456789abcdef") == std::string::npos)
            return id;
    }
    return "";
}

std::string PidNamespace() {
    char link[64] = {};
    const ssize_t n = ::readlink("/proc/self/ns/pid", link, sizeof link - 1);
    if (n <= 0)
        return "";
    // "pid:[4026531836]"
    const std::string text(link, static_cast<std::size_t>(n));
    const std::size_t open = text.find('[');
    const std::size_t close = text.find(']');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return "";
    const std::string number = text.substr(open + 1, close - open - 1);
    return IsNumber(number) ? number : "";
}

// A process's state letter and start time, from /proc/PID/stat; false when
// it cannot be read.
bool ReadStat(const std::string& pid, char* state, unsigned long long* started) {
    std::string text;
    if (ReadSmallFile(AT_FDCWD, "/proc/" + pid + "/stat", &text) != 0)
        return false;
    // "PID (COMM) STATE PPID ...": the command may hold spaces and ')'.
    const std::size_t end = text.rfind(')');
    if (end == std::string::npos)
        return false;
    std::istringstream fields(text.substr(end + 1));
    std::string field;
    // After the command: the state is the first field, the start time the 20th.
    for (int i = 1; i <= 20 && fields >> field; ++i) {
        if (i == 1)
            *state = field[0];
        if (i == 20) {
            if (!IsNumber(field))
                return false;
            *started = std::strtoull(field.c_str(), nullptr, 10);
            return true;
        }
    }
    return false;
}

} // namespace

bool ThisProcess(LockProcess* process) {
    LockProcess self;
    self.machine = MachineId();
    self.boot = ReadValue("/proc/sys/kernel/random/boot_id");
    self.pidNamespace = PidNamespace();
    self.pid = static_cast<long>(::getpid());
    char state = 0;
    if (self.machine.empty() || self.boot.empty() || self.pidNamespace.empty() ||
        !ReadStat("self", &state, &self.started))
        return false;
    *process = self;
    return true;
}

std::string FormatLockProcess(const LockProcess& process) {
    return kScheme + std::string("machine=") + process.machine + "&boot=" + process.boot +
           "&pidns=" + process.pidNamespace + "&pid=" + std::to_string(process.pid) +
           "&start=" + std::to_string(process.started);
}

bool ParseLockProcess(const std::string& field, LockProcess* process) {
    const std::string scheme = kScheme;
    if (field.compare(0, scheme.size(), scheme) != 0)
        return false;
    LockProcess found;
    std::string pid;
    std::string started;
    std::istringstream pairs(field.substr(scheme.size()));
    // Unknown keys are left for later versions to add.
    for (std::string pair; std::getline(pairs, pair, '&');) {
        const std::size_t equals = pair.find('=');
        if (equals == std::string::npos)
            return false;
        const std::string key = pair.substr(0, equals);
        const std::string value = pair.substr(equals + 1);
        if (!IsPlain(value))
            return false;
        if (key == "machine")
            found.machine = value;
        else if (key == "boot")
            found.boot = value;
        else if (key == "pidns")
            found.pidNamespace = value;
        else if (key == "pid")
            pid = value;
        else if (key == "start")
            started = value;
    }
    if (found.machine.empty() || found.boot.empty() || found.pidNamespace.empty() ||
        !IsNumber(pid) || pid.size() > 9 || !IsNumber(started) || started.size() > 19)
        return false;
    found.pid = std::strtol(pid.c_str(), nullptr, 10);
    found.started = std::strtoull(started.c_str(), nullptr, 10);
    if (found.pid <= 0)
        return false;
    *process = found;
    return true;
}

ProcessState StateOf(const LockProcess& process, const LockProcess& self) {
    if (process.boot != self.boot)
        return ProcessState::Gone;
    if (process.pidNamespace != self.pidNamespace)
        return ProcessState::Unknown;
    // Asked of the system first: /proc may hide other users' processes
    // (hidepid), a signal's permission check does not.
    if (::kill(static_cast<pid_t>(process.pid), 0) != 0 && errno == ESRCH)
        return ProcessState::Gone;
    char state = 0;
    unsigned long long started = 0;
    if (!ReadStat(std::to_string(process.pid), &state, &started))
        return ProcessState::Running;
    // A zombie has let go of all it held.
    if (started != process.started || state == 'Z' || state == 'X')
        return ProcessState::Gone;
    return ProcessState::Running;
}
