#include "student_archive.h"

#include "file_io.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

StudentRecord currentRecord;
ArchiveStream archiveStream;

const char* const ARCHIVE_FILE_NAME = "archivio.txt";

namespace {

void AppendField(std::string& out, const std::string& field) {
    // Break the field on any line ending (CR LF, CR, LF) into single spaces.
    std::string flat;
    flat.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c == '\r') {
            if (i + 1 < field.size() && field[i + 1] == '\n')
                ++i;
            flat += ' ';
        } else if (c == '\n') {
            flat += ' ';
        } else {
            flat += c;
        }
    }

    // A comma or a semicolon is quoted too: spreadsheets that guess the
    // separator, or are told all three, would split the field there.
    if (flat.find_first_of("\t\",;") == std::string::npos) {
        out += flat;
        return;
    }
    out += '"';
    for (const char c : flat) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

std::string AbsolutePath(const std::string& name) {
    if (!name.empty() && name[0] == '/')
        return name;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
        return name;
    std::string dir(cwd);
    return dir == "/" ? dir + name : dir + "/" + name;
}

std::string DirectoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Makes a rename or a new file in the folder survive a crash. File systems
// that cannot sync a folder say so, and keep their entries by other means.
int SyncDirectory(int dirFd) {
    if (::fsync(dirFd) == 0)
        return 0;
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF)
        return 0;
    return errno;
}

// Takes the archive's lock: an open-file-description lock, which the system
// drops when the process dies. It keeps out a second window on this
// computer; whether a share passes it on to its server depends on the share,
// so the lock file beside the archive keeps out other computers.
int Lock(int fd) {
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0)
        return 0;
    if (errno == EAGAIN || errno == EACCES)
        return ARCHIVE_IN_USE;
    // A file system without locks still takes records; it only cannot keep
    // a second window out.
    if (errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOSYS)
        return 0;
    return errno;
}

// FNV-1a, 64 bits: enough to know our own lines again, cheap per insert.
std::uint64_t HashBytes(std::uint64_t hash, const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= static_cast<unsigned char>(data[i]);
        hash *= 1099511628211ull;
    }
    return hash;
}

// The open file itself is unknown to the system: NFS says ESTALE once the
// server has removed it; FUSE shares (sshfs) find no path for it, ENOENT.
bool OpenFileGone(int err) { return err == ESTALE || err == ENOENT; }

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Moves `from` to `to` in `dirFd` unless `to` exists; returns 0 or errno.
int RenameNoReplace(int dirFd, const std::string& from, const std::string& to) {
    if (::renameat2(dirFd, from.c_str(), dirFd, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return errno;
    // File systems without RENAME_NOREPLACE: link() refuses to replace too.
    if (::linkat(dirFd, from.c_str(), dirFd, to.c_str(), 0) == 0) {
        if (::unlinkat(dirFd, from.c_str(), 0) == 0)
            return 0;
        // Not one file under two names: take the new name back.
        const int err = errno;
        ::unlinkat(dirFd, to.c_str(), 0);
        return err;
    }
    if (errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP && errno != EMLINK)
        return errno;
    // Neither: a plain rename to a name found free just before. Only the
    // holder of the archive's lock renames it aside, and the name carries
    // the second, so nothing else can take it in between short of a program
    // that picks our dated names on purpose.
    struct stat st = {};
    if (::fstatat(dirFd, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    if (errno != ENOENT)
        return errno;
    return ::renameat(dirFd, from.c_str(), dirFd, to.c_str()) == 0 ? 0 : errno;
}

std::string DatedName(const std::string& name, const char* infix, time_t when, int attempt) {
    std::string base = BaseNameOf(name);
    std::string ext;
    const auto dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        ext = base.substr(dot);
        base.erase(dot);
    }
    struct tm local = {};
    localtime_r(&when, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "-%Y%m%d-%H%M%S", &local);
    base += infix;
    base += stamp;
    if (attempt > 1)
        base += "-" + std::to_string(attempt);
    return base + ext;
}

// Tries `use` on dated names for `name` until one is free (`use` returns
// anything but EEXIST); that name goes to `chosen` only when `use` succeeds.
template <class Use>
int WithFreeDatedName(const std::string& name, const char* infix, std::string& chosen, Use use) {
    const time_t now = time(nullptr);
    for (int attempt = 1; attempt < 10000; ++attempt) {
        const std::string candidate = DatedName(name, infix, now, attempt);
        const int err = use(candidate);
        if (err == EEXIST)
            continue;
        if (err == 0)
            chosen = candidate;
        return err;
    }
    return EEXIST;
}

// Renames the earlier archive aside; returns 0 or errno.
// A share may still have the file open for a moment after we closed it (a
// FUSE client lets go of it after close() returns), and Samba refuses to
// rename an open file: EBUSY is retried for a while.
int KeepEarlierArchive(int dirFd, const std::string& name, std::string& keptAs) {
    return WithFreeDatedName(name, "", keptAs, [&](const std::string& candidate) {
        return RetriedAfterPauses(
            30, [](int err) { return err == EBUSY; },
            [&] { return RenameNoReplace(dirFd, name, candidate); });
    });
}

// The archive holds minors' personal data: a file that takes the place of
// another, or copies it, is readable by no one the other was not. It is
// created for its owner alone and then given `like`'s permissions and group;
// where the group cannot be set, the group loses its rights. A file system
// without permissions (a FAT stick) refuses the change, which leaves it no
// wider than before.
void MatchPermissions(int fd, const struct stat& like) {
    mode_t mode = like.st_mode & 0777;
    struct stat own = {};
    if (::fstat(fd, &own) != 0)
        return;
    if (own.st_gid != like.st_gid && ::fchown(fd, static_cast<uid_t>(-1), like.st_gid) != 0)
        mode &= ~static_cast<mode_t>(S_IRWXG);
    ::fchmod(fd, mode);
}

// Copies the first `size` bytes of `fd` to a new file in `dirFd`, synced, with
// the permissions of `fd`'s file (owner only when they cannot be read); its
// name goes to `copy` only once the copy is whole.
int CopyToNewFile(int fd, off_t size, int dirFd, const std::string& name, std::string& copy) {
    std::string created;
    int out = -1;
    if (const int err = WithFreeDatedName(name, "-recuperato", created, [&](const std::string& c) {
            out = ::openat(dirFd, c.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            return out < 0 ? errno : 0;
        }))
        return err;
    struct stat source = {};
    if (::fstat(fd, &source) == 0)
        MatchPermissions(out, source);
    int err = 0;
    char buffer[64 * 1024];
    for (off_t at = 0; at < size && err == 0;) {
        const ssize_t n = ::pread(
            fd, buffer, static_cast<std::size_t>(std::min<off_t>(sizeof buffer, size - at)), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            break;
        }
        err = WriteAll(out, buffer, static_cast<std::size_t>(n));
        at += n;
    }
    if (err == 0 && ::fdatasync(out) != 0)
        err = errno;
    if (::close(out) != 0 && err == 0)
        err = errno;
    if (err == 0)
        err = SyncDirectory(dirFd);
    if (err != 0) {
        ::unlinkat(dirFd, created.c_str(), 0);
        return err;
    }
    copy = created;
    return 0;
}

} // namespace

std::string FormatRecordLine(const StudentRecord& record) {
    std::string line;
    line.reserve(record.surname.size() + record.firstName.size() + record.schoolClass.size() +
                 record.section.size() + record.birthDate.size() + 5);
    AppendField(line, record.surname);
    line += '\t';
    AppendField(line, record.firstName);
    line += '\t';
    AppendField(line, record.schoolClass);
    line += '\t';
    AppendField(line, record.section);
    line += '\t';
    AppendField(line, record.birthDate);
    line += '\n';
    return line;
}

std::string KeptArchiveName(const std::string& name, time_t when, int attempt) {
    return DatedName(name, "", when, attempt);
}

std::string RescuedArchiveName(const std::string& name, time_t when, int attempt) {
    return DatedName(name, "-recuperato", when, attempt);
}

ArchiveStream::ArchiveStream(ArchiveStream&& other) noexcept { *this = std::move(other); }

ArchiveStream& ArchiveStream::operator=(ArchiveStream&& other) noexcept {
    if (this != &other) {
        Close();
        Release();
        fd = std::exchange(other.fd, -1);
        dirFd = std::exchange(other.dirFd, -1);
        baseName = std::move(other.baseName);
        state = std::exchange(other.state, State::Unopened);
        path = std::move(other.path);
        committedSize = std::exchange(other.committedSize, 0);
        unconfirmedLine = std::move(other.unconfirmedLine);
        other.unconfirmedLine.clear();
        records = std::exchange(other.records, 0);
        committedHash = std::exchange(other.committedHash, kHashStart);
        handleSuspect = std::exchange(other.handleSuspect, false);
        share = std::exchange(other.share, ShareKind::Local);
        lockFile = std::move(other.lockFile);
        holder = std::exchange(other.holder, ArchiveHolder());
        loss = std::exchange(other.loss, ArchiveLoss());
    }
    return *this;
}

ArchiveStream::~ArchiveStream() {
    Close();
    Release();
}

void ArchiveStream::Release() {
    lockFile.Release();
    if (dirFd >= 0)
        ::close(dirFd);
    dirFd = -1;
}

int ArchiveStream::Open(const std::string& name, std::string* keptAs, std::string takeOver) {
    Close();
    Release();
    state = State::Unopened;
    path = AbsolutePath(name);
    baseName = BaseNameOf(name);
    committedSize = 0;
    committedHash = kHashStart;
    handleSuspect = false;
    unconfirmedLine.clear();
    records = 0;
    loss = ArchiveLoss();
    holder = ArchiveHolder();

    const std::string dir = DirectoryOf(name);
    dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0 && errno == EACCES)
        dirFd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return errno;
    share = ShareKindOf(dir);

    // Nothing in the folder is touched before the lock file is ours: it is
    // what keeps out a second computer and LibreOffice.
    if (const int err = lockFile.Acquire(dirFd, baseName, takeOver, &holder))
        return err;
    std::string kept;
    if (const int err = OpenLocked(kept)) {
        lockFile.Release();
        return err;
    }
    if (keptAs)
        *keptAs = kept;
    state = State::Open;
    return 0;
}

int ArchiveStream::OpenLocked(std::string& kept) {
    const char* const base = baseName.c_str();
    int file = -1;
    bool created = false;
    // A share that still shows a name its server no longer has.
    bool staleName = false;
    for (int attempt = 0; file < 0; ++attempt) {
        if (attempt == 10)
            return staleName ? ARCHIVE_NAME_STALE : EAGAIN;
        struct stat st = {};
        created = false;
        if (::fstatat(dirFd, base, &st, 0) == 0) {
            // Anything but a regular file is left where it is: opening a FIFO
            // would block and a directory cannot be an archive.
            if (!S_ISREG(st.st_mode))
                return S_ISDIR(st.st_mode) ? EISDIR : EEXIST;
            file = ::openat(dirFd, base, O_RDWR | O_APPEND | O_CLOEXEC);
            staleName |= file < 0 && errno == ENOENT;
        } else if (errno == ENOENT) {
            file = ::openat(dirFd, base, O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            created = file >= 0;
        } else {
            return errno;
        }
        if (file < 0) {
            if (errno == ENOENT || errno == EEXIST)
                continue;
            return errno;
        }
        // A program without lock files may still hold an fcntl lock on it:
        // an older Tabulo, or LibreOffice after a save.
        if (const int err = Lock(file)) {
            if (err == ARCHIVE_IN_USE)
                FindFcntlHolder(file, &holder);
            ::close(file);
            return err;
        }
        struct stat own = {};
        if (::fstat(file, &own) != 0 || ::fstatat(dirFd, base, &st, 0) != 0 || !SameFile(own, st)) {
            ::close(file);
            file = -1;
            continue;
        }
        if (own.st_size == 0)
            break;

        // An earlier archive, renamed aside once we have let go of it: some
        // shares (Samba through smbnetfs) refuse to rename an open file. The
        // lock file keeps everyone else out meanwhile.
        ::close(file);
        file = -1;
        if (const int err = KeepEarlierArchive(dirFd, baseName, kept))
            return err;
        const int fresh =
            ::openat(dirFd, base, O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        int err = fresh < 0 ? errno : Lock(fresh);
        if (err == 0)
            MatchPermissions(fresh, own);
        if (err != 0) {
            if (fresh >= 0) {
                if (err == ARCHIVE_IN_USE)
                    FindFcntlHolder(fresh, &holder);
                ::close(fresh);
                if (err != ARCHIVE_IN_USE)
                    ::unlinkat(dirFd, base, 0);
            }
            RenameNoReplace(dirFd, kept, baseName);
            kept.clear();
            return err;
        }
        file = fresh;
        created = true;
    }

    if (const int err = SyncDirectory(dirFd)) {
        // The new entry may not survive a crash: undo it as a failed create.
        ::close(file);
        if (created)
            ::unlinkat(dirFd, base, 0);
        if (!kept.empty())
            RenameNoReplace(dirFd, kept, baseName);
        kept.clear();
        return err;
    }
    fd = file;
    return 0;
}

int ArchiveStream::CheckIdentity() const {
    struct stat own = {};
    if (::fstat(fd, &own) != 0)
        return OpenFileGone(errno) ? ARCHIVE_GONE : errno;
    // The name is opened afresh rather than looked up: some shares (gvfs,
    // sshfs) answer a stat of the name from a cache, or as if for the open
    // file, after the server has removed it; an open asks the server.
    struct stat named = {};
    bool hasName = false;
    // A WebDAV client writes to a copy of its own until the file is closed,
    // and gvfs answers a second open of it with ENOENT: there the name is
    // only looked up. Nothing of the file is on the server before it closes.
    const bool webdav = IsWebdav(share);
    const int probe =
        webdav ? -1
               : ::openat(dirFd, baseName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (probe >= 0) {
        hasName = ::fstat(probe, &named) == 0;
        const int err = errno;
        ::close(probe);
        if (!hasName)
            return err;
    } else if (webdav || errno == EACCES) {
        // A file readable by nobody now may still be ours: look it up too.
        hasName = ::fstatat(dirFd, baseName.c_str(), &named, 0) == 0;
        if (!hasName && (errno != ENOENT || !webdav))
            return errno;
    } else if (errno != ENOENT) {
        return errno;
    }
    if (own.st_nlink == 0)
        return hasName ? ARCHIVE_REPLACED : ARCHIVE_DELETED;
    if (!hasName || (!SameFile(own, named) && !webdav))
        return ARCHIVE_MOVED;
    // Whatever an unconfirmed line left of itself is still ours.
    if (own.st_size < committedSize ||
        own.st_size > committedSize + static_cast<off_t>(unconfirmedLine.size()))
        return ARCHIVE_CHANGED;
    return 0;
}

int ArchiveStream::CompareWithOurLines(int file) const {
    // Read to the end rather than trust a size: a share coming back may
    // answer a stat wrongly for a while. A failed read says nothing of the
    // file; only bytes that differ do.
    std::uint64_t hash = kHashStart;
    std::string tail;
    char buffer[64 * 1024];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(file, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0) {
            if (at < committedSize)
                return ARCHIVE_REPLACED;
            break;
        }
        // The whole lines are known by their hash; what follows must be the
        // start of the unconfirmed line.
        const off_t whole = std::max<off_t>(0, std::min<off_t>(n, committedSize - at));
        hash = HashBytes(hash, buffer, static_cast<std::size_t>(whole));
        tail.append(buffer + whole, static_cast<std::size_t>(n - whole));
        if (tail.size() > unconfirmedLine.size())
            return ARCHIVE_REPLACED;
        at += n;
    }
    if (hash != committedHash || unconfirmedLine.compare(0, tail.size(), tail) != 0)
        return ARCHIVE_REPLACED;
    return 0;
}

int ArchiveStream::Reopen() {
    // The folder too: a share mounted again is another folder.
    const int dir = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return errno;
    const int file = ::openat(dir, baseName.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    if (file < 0) {
        const int err = errno;
        ::close(dir);
        if (err != ENOENT)
            return err;
        return GiveUp(IsNetworkShare(share) ? ARCHIVE_GONE : ARCHIVE_DELETED);
    }
    if (const int err = CompareWithOurLines(file)) {
        ::close(file);
        ::close(dir);
        return IsArchiveLoss(err) ? GiveUp(err) : err;
    }
    // The dead descriptors are only let go of: nothing of ours is in them.
    // Their lock goes with them, so the new file can take it.
    ::close(fd);
    fd = file;
    ::close(dirFd);
    dirFd = dir;
    lockFile.SetFolder(dir);
    handleSuspect = false;
    if (const int err = Lock(fd)) {
        if (err != ARCHIVE_IN_USE)
            return Failed(err);
        ArchiveHolder taker;
        FindFcntlHolder(fd, &taker);
        return GiveUp(ARCHIVE_TAKEN, taker);
    }
    return 0;
}

int ArchiveStream::Failed(int err) {
    if (IsDeadHandleError(err))
        handleSuspect = true;
    return err;
}

int ArchiveStream::Check() {
    if (fd < 0)
        return EBADF;
    if (handleSuspect) {
        if (const int err = Reopen())
            return err;
    }
    int err = CheckIdentity();
    if (err == 0) {
        ArchiveHolder taker;
        // Someone else's lock file stays where it is: the lock file is
        // removed only while its bytes are ours.
        if ((err = lockFile.Check(&taker)) == ARCHIVE_TAKEN)
            return GiveUp(err, taker);
    }
    if (IsArchiveLoss(err))
        return GiveUp(err);
    return Failed(err);
}

int ArchiveStream::GiveUp(int what, const ArchiveHolder& takenBy) {
    loss = ArchiveLoss();
    loss.takenBy = takenBy;
    if (what == ARCHIVE_MOVED) {
        // The system follows an open file through renames, as far as it
        // sees them: a share gives the path it last knew, not what the
        // server did. Only a name that leads to this very file is told.
        char where[PATH_MAX];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = ::readlink(link.c_str(), where, sizeof where - 1);
        struct stat own = {};
        struct stat there = {};
        if (n > 0 && where[0] == '/') {
            const std::string movedTo(where, static_cast<std::size_t>(n));
            if (movedTo != path && ::fstat(fd, &own) == 0 && ::stat(movedTo.c_str(), &there) == 0 &&
                SameFile(own, there))
                loss.movedTo = movedTo;
        }
        // On a share, a file this computer cannot find is gone, as far as it
        // can tell: removed or moved on the server.
        if (loss.movedTo.empty() && IsNetworkShare(share))
            what = ARCHIVE_GONE;
    }
    loss.what = what;
    if (what != ARCHIVE_MOVED && what != ARCHIVE_CHANGED && what != ARCHIVE_TAKEN &&
        committedSize > 0) {
        // The records go with the last descriptor on the file: copy them out,
        // if the system still lets us read it.
        loss.rescueError = CopyToNewFile(fd, committedSize, dirFd, baseName, loss.rescuedAs);
    }
    ::close(fd);
    fd = -1;
    unconfirmedLine.clear();
    handleSuspect = false;
    lockFile.Release();
    state = State::Lost;
    return what;
}

int ArchiveStream::DropPartialTail() {
    if (unconfirmedLine.empty())
        return 0;
    // Only from a file that is still ours and holds nothing but that line
    // past the last whole one.
    if (const int err = CheckIdentity())
        return err;
    // Until a sync confirms the cut, the disk may still hold the line.
    if (::ftruncate(fd, committedSize) != 0 || ::fdatasync(fd) != 0)
        return OpenFileGone(errno) ? ARCHIVE_GONE : errno;
    unconfirmedLine.clear();
    return 0;
}

int ArchiveStream::Append(const std::string& line) {
    if (fd < 0)
        return EBADF;
    if (const int err = Check())
        return err;
    // What a failed append left behind goes before anything else is added,
    // so no record is doubled or glued to a fragment.
    if (const int err = DropPartialTail())
        return IsArchiveLoss(err) ? GiveUp(err) : Failed(err);

    int err = WriteAll(fd, line.data(), line.size());
    if (err == 0 && ::fdatasync(fd) != 0)
        err = errno;
    if (err != 0) {
        if (OpenFileGone(err))
            return GiveUp(ARCHIVE_GONE);
        // The count written says little: a share may have stored the whole
        // line and lost its answer. Take back whatever of it is there; on a
        // dead file, that waits until it is opened again.
        unconfirmedLine = line;
        Failed(err);
        if (const int dropped = DropPartialTail())
            Failed(dropped);
        return err;
    }
    committedSize += static_cast<off_t>(line.size());
    committedHash = HashBytes(committedHash, line.data(), line.size());
    ++records;
    return 0;
}

int ArchiveStream::Close() {
    if (fd < 0)
        return 0;
    int dropped = 0;
    if (!unconfirmedLine.empty()) {
        if (handleSuspect)
            dropped = Reopen();
        if (dropped == 0)
            dropped = DropPartialTail();
        if (fd < 0) // lost on the way
            return dropped;
    }
    const int rc = ::close(fd);
    const int closeErr = errno;
    fd = -1;
    lockFile.Release();
    state = State::Closed;
    if (dropped != 0)
        return dropped;
    // close() releases the descriptor even when it fails, so retrying is wrong.
    return rc == 0 ? 0 : closeErr;
}

int OpenArchive(std::string* keptAs) { return archiveStream.Open(ARCHIVE_FILE_NAME, keptAs); }

int AppendRecord() { return archiveStream.Append(FormatRecordLine(currentRecord)); }

int CloseArchive() { return archiveStream.Close(); }
