#include "lock_file.h"

#include "file_io.h"
#include "student_archive.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

namespace {

const char* const kTabuloMark = " (Tabulo)";

void AppendEscaped(std::string& out, const std::string& field) {
    for (const char c : field) {
        if (c == ',' || c == ';' || c == '\\')
            out += '\\';
        out += c;
    }
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Reads a small file whole; 0 or errno.
int ReadSmallFile(int dirFd, const std::string& name, std::string* text) {
    const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    text->clear();
    char buffer[1024];
    int err = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err = errno;
            break;
        }
        if (n == 0)
            break;
        text->append(buffer, static_cast<std::size_t>(n));
        // A lock entry is one short line; anything this long is not one.
        if (text->size() > 64 * 1024)
            break;
    }
    ::close(fd);
    return err;
}

// A lock file of this computer is stale when nothing here has the archive:
// for Tabulo, no fcntl lock on it (the system drops it with the process); for
// LibreOffice, which holds no fcntl lock while it edits, no LibreOffice
// running at all.
bool LibreOfficeRunsHere() {
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return true; // cannot tell: take it as running
    bool found = false;
    while (const dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        const std::string comm = std::string("/proc/") + entry->d_name + "/comm";
        std::string name;
        if (ReadSmallFile(AT_FDCWD, comm, &name) != 0)
            continue;
        if (name == "soffice.bin\n" || name == "soffice\n" || name == "oosplash\n") {
            found = true;
            break;
        }
    }
    ::closedir(proc);
    return found;
}

bool IsStale(const ArchiveHolder& holder, int dirFd, const std::string& archiveName) {
    if (!holder.thisComputer)
        return false;
    if (holder.kind == ArchiveHolder::Kind::Tabulo) {
        ArchiveHolder ignored;
        return !FindFcntlHolder(dirFd, archiveName, &ignored);
    }
    return holder.kind == ArchiveHolder::Kind::LibreOffice && !LibreOfficeRunsHere();
}

ArchiveHolder HolderOf(const std::string& text) {
    ArchiveHolder holder;
    holder.lockText = text;
    if (!ParseLockEntry(text, &holder.entry)) {
        holder.kind = ArchiveHolder::Kind::Unknown;
        return holder;
    }
    holder.kind = IsTabuloEntry(holder.entry) ? ArchiveHolder::Kind::Tabulo
                                              : ArchiveHolder::Kind::LibreOffice;
    holder.thisComputer = holder.entry.host == ThisComputer();
    return holder;
}

// Samba refuses to remove a file that is still open, and a FUSE client such
// as smbnetfs lets go of a file only some moments after close() returned:
// the refusal is retried for a while.
int Remove(int dirFd, const std::string& name) {
    return RetriedAfterPauses(
        20, [](int err) { return err == EBUSY || err == EACCES || err == EPERM; },
        [&] { return ::unlinkat(dirFd, name.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno; });
}

} // namespace

std::string FormatLockEntry(const LockFileEntry& entry) {
    std::string line;
    for (const std::string* field :
         {&entry.name, &entry.account, &entry.host, &entry.since, &entry.profileUrl}) {
        AppendEscaped(line, *field);
        line += field == &entry.profileUrl ? ';' : ',';
    }
    return line;
}

bool ParseLockEntry(const std::string& text, LockFileEntry* entry) {
    std::string* const fields[] = {&entry->name, &entry->account, &entry->host, &entry->since,
                                   &entry->profileUrl};
    std::size_t field = 0;
    std::string current;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            if (++i == text.size())
                return false;
            current += text[i];
        } else if (c == ',' || c == ';') {
            // Five fields: four commas, then the semicolon that ends the entry.
            if ((c == ';') != (field == 4))
                return false;
            *fields[field++] = current;
            current.clear();
            if (c == ';')
                return true;
        } else {
            current += c;
        }
    }
    return false;
}

LockFileEntry OwnLockEntry(time_t when) {
    LockFileEntry entry;
    if (const passwd* user = ::getpwuid(::getuid())) {
        entry.account = user->pw_name ? user->pw_name : "";
        // GECOS: "Full Name,room,phone,...".
        const std::string gecos = user->pw_gecos ? user->pw_gecos : "";
        entry.name = gecos.substr(0, gecos.find(','));
    }
    if (entry.account.empty()) {
        const char* const name = ::getenv("USER");
        entry.account = name ? name : std::to_string(::getuid());
    }
    if (entry.name.empty())
        entry.name = entry.account;
    entry.name += kTabuloMark;
    entry.host = ThisComputer();
    struct tm local = {};
    localtime_r(&when, &local);
    char since[32];
    strftime(since, sizeof since, "%d.%m.%Y %H:%M", &local);
    entry.since = since;
    return entry;
}

bool IsTabuloEntry(const LockFileEntry& entry) { return EndsWith(entry.name, kTabuloMark); }

std::string PersonName(const LockFileEntry& entry) {
    const std::string mark = kTabuloMark;
    return IsTabuloEntry(entry) ? entry.name.substr(0, entry.name.size() - mark.size())
                                : entry.name;
}

std::string ThisComputer() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return "";
    return name;
}

std::string LockFileName(const std::string& archiveName) { return ".~lock." + archiveName + "#"; }

int ArchiveLockFile::Acquire(int dir, const std::string& archiveName, const std::string& takeOver,
                             ArchiveHolder* holder) {
    Release();
    const std::string name = LockFileName(archiveName);
    const std::string own = FormatLockEntry(OwnLockEntry(time(nullptr)));
    bool unreadable = false;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int fd =
            ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            int err = WriteAll(fd, own.data(), own.size());
            if (err == 0 && ::fdatasync(fd) != 0 && errno != EINVAL && errno != ENOSYS)
                err = errno;
            if (::close(fd) != 0 && err == 0)
                err = errno;
            if (err != 0) {
                ::unlinkat(dir, name.c_str(), 0);
                return err;
            }
            dirFd = dir;
            fileName = name;
            text = own;
            return 0;
        }
        if (errno != EEXIST)
            return errno;
        std::string found;
        if (const int err = ReadSmallFile(dir, name, &found)) {
            // Removed in between: try again. A share may also show a name
            // it cannot serve yet (davfs2, for another computer's new file).
            unreadable = err == ENOENT;
            if (err == ENOENT)
                continue;
            return err;
        }
        *holder = HolderOf(found);
        if ((!takeOver.empty() && found == takeOver) || IsStale(*holder, dir, archiveName)) {
            if (const int err = Remove(dir, name))
                return err;
            continue;
        }
        return ARCHIVE_IN_USE;
    }
    if (!unreadable)
        return EAGAIN;
    *holder = ArchiveHolder();
    holder->kind = ArchiveHolder::Kind::Unknown;
    return ARCHIVE_IN_USE;
}

int ArchiveLockFile::Check(ArchiveHolder* holder) const {
    if (dirFd < 0)
        return 0;
    std::string found;
    if (const int err = ReadSmallFile(dirFd, fileName, &found)) {
        if (err != ENOENT)
            return err;
        *holder = ArchiveHolder();
        return ARCHIVE_TAKEN;
    }
    if (found == text)
        return 0;
    *holder = HolderOf(found);
    return ARCHIVE_TAKEN;
}

void ArchiveLockFile::Release() {
    if (dirFd < 0)
        return;
    std::string found;
    if (ReadSmallFile(dirFd, fileName, &found) == 0 && found == text)
        Remove(dirFd, fileName);
    dirFd = -1;
}

bool FindFcntlHolder(int fd, ArchiveHolder* holder) {
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_GETLK, &lock) != 0 || lock.l_type == F_UNLCK)
        return false;
    *holder = ArchiveHolder();
    holder->thisComputer = true;
    // An open-file-description lock carries no process: Tabulo's own kind.
    if (lock.l_pid <= 0) {
        holder->kind = ArchiveHolder::Kind::Tabulo;
        return true;
    }
    holder->kind = ArchiveHolder::Kind::Program;
    holder->pid = lock.l_pid;
    std::string comm;
    if (ReadSmallFile(AT_FDCWD, "/proc/" + std::to_string(lock.l_pid) + "/comm", &comm) == 0) {
        while (!comm.empty() && comm.back() == '\n')
            comm.pop_back();
        holder->program = comm;
    }
    return true;
}

bool FindFcntlHolder(int dirFd, const std::string& name, ArchiveHolder* holder) {
    const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = FindFcntlHolder(fd, holder);
    ::close(fd);
    return held;
}
