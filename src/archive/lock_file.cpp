#include "lock_file.h"

#include "archive_error.h"
#include "archive_folder.h"
#include "file_io.h"
#include "lock_process.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <set>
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

// Our hold on a lock file: a read lock, which the windows of this computer
// see and which the system drops with the process. A file system without
// locks leaves only the archive's own lock to tell.
void HoldOpen(int fd) {
    struct flock lock = {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    ::fcntl(fd, F_OFD_SETLK, &lock);
}

// Our lock file opened for reading only, with our hold on it; -1 when it
// cannot be opened.
int OpenHeld(int dir, const std::string& name) {
    const int fd = OpenRegularFile(dir, name, O_RDONLY | O_NOFOLLOW);
    if (fd >= 0)
        HoldOpen(fd);
    return fd;
}

// Whether any process holds an fcntl lock on `name` in `dirFd`.
bool IsLocked(int dirFd, const std::string& name) {
    ArchiveHolder ignored;
    return FindFcntlHolder(dirFd, name, &ignored);
}

// LibreOffice holds no fcntl lock while it edits: its lock file is alive
// while any LibreOffice runs here.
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

// The entries of the lock files this process holds now, by their text:
// an entry that names this process is alive only while it is one of them.
struct HeldEntries {
    std::mutex lock;
    std::multiset<std::string> texts;
};

// Never destroyed: the process's archive, a global, lets go of its lock file
// as the process ends, after statics made later than it are gone.
HeldEntries& Held() {
    static HeldEntries* const held = new HeldEntries;
    return *held;
}

void Hold(const std::string& text) {
    const std::lock_guard<std::mutex> guard(Held().lock);
    Held().texts.insert(text);
}

void LetGo(const std::string& text) {
    const std::lock_guard<std::mutex> guard(Held().lock);
    const auto found = Held().texts.find(text);
    if (found != Held().texts.end())
        Held().texts.erase(found);
}

bool IsHeldHere(const std::string& text) {
    const std::lock_guard<std::mutex> guard(Held().lock);
    return Held().texts.count(text) > 0;
}

// The process a Tabulo's entry names, and this one, when both are known.
bool NamedProcess(const ArchiveHolder& holder, LockProcess* named, LockProcess* self) {
    return holder.kind == ArchiveHolder::Kind::Tabulo &&
           ParseLockProcess(holder.entry.profileUrl, named) && ThisProcess(self);
}

bool IsThisProcess(const LockProcess& named, const LockProcess& self) {
    return named.boot == self.boot && named.pidNamespace == self.pidNamespace &&
           named.pid == self.pid && named.started == self.started;
}

// A lock file of this computer is stale when nothing here has the archive.
// A Tabulo's entry names its process, which is alive or not whichever mount
// of the folder it used. An older Tabulo's names only the host: it held its
// lock file locked from the moment it wrote it, and the archive from the
// moment it had one (earlier versions only the archive), and a lock on
// either one is alive, though only as seen through the same mount.
bool IsStale(const ArchiveHolder& holder, int dirFd, const std::string& archiveName) {
    if (!holder.thisComputer)
        return false;
    if (holder.kind == ArchiveHolder::Kind::Tabulo) {
        LockProcess named;
        LockProcess self;
        if (NamedProcess(holder, &named, &self)) {
            if (IsThisProcess(named, self))
                return !IsHeldHere(holder.lockText);
            return StateOf(named, self) == ProcessState::Gone;
        }
        return !IsLocked(dirFd, LockFileName(archiveName)) && !IsLocked(dirFd, archiveName);
    }
    return holder.kind == ArchiveHolder::Kind::LibreOffice && !LibreOfficeRunsHere();
}

// Whether an entry is of this computer. A Tabulo that names its process is
// known by its machine id, and by its host name too, so that a computer
// renamed or a UTS namespace (a second computer in the tests) is asked
// about rather than taken over; a process this one cannot look into (in
// another pid namespace) is asked about as well.
bool IsOfThisComputer(const ArchiveHolder& holder) {
    if (holder.entry.host != ThisComputer())
        return false;
    LockProcess named;
    // LibreOffice's, an older Tabulo's: the host name is all there is.
    if (holder.kind != ArchiveHolder::Kind::Tabulo ||
        !ParseLockProcess(holder.entry.profileUrl, &named))
        return true;
    // Where this system tells no machine id, there is none to match.
    LockProcess self;
    return ThisProcess(&self) && named.machine == self.machine &&
           StateOf(named, self) != ProcessState::Unknown;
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
    holder.thisComputer = IsOfThisComputer(holder);
    return holder;
}

// Samba refuses to rename or remove a file that is still open, and a FUSE
// client such as smbnetfs lets go of a file only some moments after close()
// returned: there its refusal is retried for a while. Elsewhere EACCES and
// EPERM are for good, and only EBUSY may pass.
template <class Op> int RetriedWhileHeld(ShareKind share, Op op) {
    const bool samba = IsSamba(share);
    return RetriedAfterPauses(
        20, [samba](int err) { return err == EBUSY || (samba && (err == EACCES || err == EPERM)); },
        op);
}

// Removes the lock file `name` only if it still reads `expected`: it is
// first moved to a name of this process's own, so that what is checked is
// what is removed; a lock file someone else wrote meanwhile is put back.
// 0 once it is gone, ARCHIVE_IN_USE if it was someone else's, or errno.
int RemoveIfUnchanged(int dirFd, const std::string& name, const std::string& expected,
                      ShareKind share) {
    // Someone else's is not even moved.
    std::string found;
    if (const int err = ReadSmallFile(dirFd, name, &found))
        return err == ENOENT ? 0 : err;
    if (found != expected)
        return ARCHIVE_IN_USE;
    const std::string aside = name + ".tabulo-" + ThisComputer() + "-" + std::to_string(::getpid());
    const int moved = RetriedWhileHeld(share, [&] { return RenameNoReplace(dirFd, name, aside); });
    if (moved == ENOENT)
        return 0;
    if (moved != 0)
        return moved;
    const int reread = ReadSmallFile(dirFd, aside, &found);
    if (reread == 0 && found == expected) {
        const int removed = RetriedWhileHeld(
            share, [&] { return ::unlinkat(dirFd, aside.c_str(), 0) == 0 ? 0 : errno; });
        if (removed == 0)
            return 0;
        // Back under its name, it is at worst a stale lock of this computer,
        // replaced at the next Crea Archivio.
        RenameNoReplace(dirFd, aside, name);
        return removed;
    }
    // Someone else's: back where it was. Should yet another one have come in
    // between, that one holds the archive now and this one means nothing.
    if (RenameNoReplace(dirFd, aside, name) == EEXIST)
        ::unlinkat(dirFd, aside.c_str(), 0);
    return reread == 0 ? ARCHIVE_IN_USE : reread;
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
    LockProcess self;
    if (ThisProcess(&self))
        entry.profileUrl = FormatLockProcess(self);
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

ArchiveLockFile& ArchiveLockFile::operator=(ArchiveLockFile&& other) noexcept {
    if (this != &other) {
        Release();
        dirFd = std::exchange(other.dirFd, -1);
        heldFd = std::exchange(other.heldFd, -1);
        share = other.share;
        fileName = std::move(other.fileName);
        text = std::move(other.text);
    }
    return *this;
}

ArchiveLockFile::~ArchiveLockFile() { Release(); }

int ArchiveLockFile::Acquire(int dir, const std::string& archiveName, const std::string& takeOver,
                             ShareKind kind, ArchiveHolder* holder) {
    Release();
    const std::string name = LockFileName(archiveName);
    const std::string own = FormatLockEntry(OwnLockEntry(time(nullptr)));
    bool unreadable = false;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int fd =
            ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // Held before a byte is in it, so that no window here ever reads
            // it as a Tabulo's that nothing holds.
            HoldOpen(fd);
            int err = WriteAll(fd, own.data(), own.size());
            if (err == 0 && ::fdatasync(fd) != 0 && errno != EINVAL && errno != ENOSYS)
                err = errno;
            // Held on by a descriptor that only reads: a WebDAV client sends
            // a file to its server only once its writer has closed it.
            int held = err == 0 ? OpenHeld(dir, name) : -1;
            if (::close(fd) != 0 && err == 0)
                err = errno;
            // gvfs refuses a second open of a file being written: opened
            // again once written.
            if (err == 0 && held < 0)
                held = OpenHeld(dir, name);
            if (err != 0) {
                if (held >= 0)
                    ::close(held);
                ::unlinkat(dir, name.c_str(), 0);
                return err;
            }
            dirFd = dir;
            heldFd = held;
            share = kind;
            fileName = name;
            text = own;
            Hold(text);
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
            const int err = RemoveIfUnchanged(dir, name, found, kind);
            if (err != 0 && err != ARCHIVE_IN_USE)
                return err;
            // Gone, or changed meanwhile: look again.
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
    // Read afresh by name: a share answers a read of a file held open from
    // its cache, and would miss a lock file replaced on the server.
    std::string found;
    const int err = ReadSmallFile(dirFd, fileName, &found);
    return Judge(err, found, holder);
}

int ArchiveLockFile::Judge(int readErr, const std::string& found, ArchiveHolder* holder) const {
    if (dirFd < 0)
        return 0;
    if (readErr != 0) {
        if (readErr != ENOENT)
            return readErr;
        *holder = ArchiveHolder();
        return ARCHIVE_TAKEN;
    }
    if (found == text)
        return 0;
    *holder = HolderOf(found);
    return ARCHIVE_TAKEN;
}

void ArchiveLockFile::Renew(int dir) {
    if (dirFd < 0)
        return;
    dirFd = dir;
    // The old descriptor first: gvfs opens nothing of a file while a dead
    // descriptor of it is open. The archive's own lock is held meanwhile.
    if (heldFd >= 0)
        ::close(heldFd);
    heldFd = OpenHeld(dirFd, fileName);
}

int ArchiveLockFile::Release() {
    if (dirFd < 0)
        return 0;
    // Ours no longer, even should it stay behind.
    LetGo(text);
    // Let go of first: Samba would refuse to move a file held open.
    if (heldFd >= 0)
        ::close(heldFd);
    heldFd = -1;
    const int err = RemoveIfUnchanged(dirFd, fileName, text, share);
    dirFd = -1;
    return err == ARCHIVE_IN_USE ? 0 : err;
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
