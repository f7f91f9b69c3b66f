#include "archive_stream.h"

#include "archive_folder.h"
#include "file_io.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

const int kAppend = O_RDWR | O_APPEND;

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

} // namespace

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
        lastLine = std::move(other.lastLine);
        other.lastLine.clear();
        committedHash = std::exchange(other.committedHash, kHashStart);
        handleSuspect = std::exchange(other.handleSuspect, false);
        deadError = std::exchange(other.deadError, 0);
        freshOpenFailed = std::exchange(other.freshOpenFailed, false);
        share = std::exchange(other.share, ShareKind::Local);
        lockFile = std::move(other.lockFile);
        holder = std::exchange(other.holder, ArchiveHolder());
        loss = std::exchange(other.loss, ArchiveLoss());
        clock = other.clock;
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
    deadError = 0;
    freshOpenFailed = false;
    unconfirmedLine.clear();
    records = 0;
    lastLine.clear();
    loss = ArchiveLoss();
    holder = ArchiveHolder();

    if (const int err = OpenFolder(name))
        return err;
    // Nothing in the folder is touched before the lock file is ours: it is
    // what keeps out a second computer and LibreOffice.
    if (const int err = lockFile.Acquire(dirFd, baseName, takeOver, share, &holder))
        return err;
    int file = -1;
    bool created = false;
    struct stat found = {};
    std::string kept;
    int err = OpenOrCreateName(&file, &created, &found);
    if (err == 0 && !created) {
        err = ReplaceEarlierArchive(&file, found, &kept);
        created = !kept.empty();
    }
    if (err == 0 && (err = SyncDirectory(dirFd)) != 0) {
        // The new entry may not survive a crash: undone as a failed create.
        ::close(file);
        if (created)
            ::unlinkat(dirFd, baseName.c_str(), 0);
        PutBack(&kept);
    }
    // Also when the open failed: an earlier archive that could not be given
    // its name back is there.
    if (keptAs)
        *keptAs = kept;
    if (err != 0) {
        lockFile.Release();
        return err;
    }
    fd = file;
    state = State::Open;
    return 0;
}

int ArchiveStream::OpenFolder(const std::string& name) {
    const std::string dir = DirectoryOf(name);
    dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0 && errno == EACCES)
        dirFd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return errno;
    share = ShareKindOf(dir);
    return 0;
}

int ArchiveStream::OpenOrCreateName(int* file, bool* created, struct stat* found) {
    // A share that still shows a name its server no longer has: it cannot
    // be opened, nor created anew.
    bool staleName = false;
    for (int attempt = 0; attempt < 10; ++attempt) {
        *created = false;
        int f = OpenRegularFile(dirFd, baseName, kAppend);
        if (f < 0 && errno == ENOENT) {
            f = ::openat(dirFd, baseName.c_str(), kAppend | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            *created = f >= 0;
            if (f < 0 && errno == EEXIST) {
                staleName = true;
                continue;
            }
        }
        if (f < 0)
            return errno == ENOENT ? EAGAIN : errno;
        // A program without lock files may still hold an fcntl lock on it:
        // an older Tabulo, or LibreOffice after a save.
        if (const int err = Lock(f)) {
            if (err == ARCHIVE_IN_USE)
                FindFcntlHolder(f, &holder);
            ::close(f);
            return err;
        }
        struct stat named = {};
        if (::fstat(f, found) == 0 && ::fstatat(dirFd, baseName.c_str(), &named, 0) == 0 &&
            SameFile(*found, named)) {
            *file = f;
            return 0;
        }
        // Replaced while we opened it: look again.
        ::close(f);
    }
    return staleName ? ARCHIVE_NAME_STALE : EAGAIN;
}

int ArchiveStream::ReplaceEarlierArchive(int* file, const struct stat& earlier, std::string* kept) {
    if (earlier.st_size == 0)
        return 0;
    // Renamed aside once we have let go of it: some shares (Samba through
    // smbnetfs) refuse to rename an open file. The lock file keeps everyone
    // else out meanwhile.
    ::close(*file);
    *file = -1;
    if (const int err = KeepEarlierArchive(dirFd, baseName, clock(nullptr), kept))
        return err;
    if (const int err = CreateFresh(earlier, file)) {
        PutBack(kept);
        return err;
    }
    return 0;
}

int ArchiveStream::CreateFresh(const struct stat& earlier, int* file) {
    const int fresh =
        ::openat(dirFd, baseName.c_str(), kAppend | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fresh < 0)
        return errno;
    const int err = Lock(fresh);
    if (err == ARCHIVE_IN_USE) {
        // Someone without a lock file has it now: it is theirs to keep.
        FindFcntlHolder(fresh, &holder);
        ::close(fresh);
        return err;
    }
    if (err != 0) {
        ::close(fresh);
        ::unlinkat(dirFd, baseName.c_str(), 0);
        return err;
    }
    MatchPermissions(fresh, earlier);
    *file = fresh;
    return 0;
}

int ArchiveStream::PutBack(std::string* kept) {
    if (kept->empty())
        return 0;
    const int err = RetriedAfterPauses(
        30, [](int e) { return e == EBUSY; },
        [&] { return RenameNoReplace(dirFd, *kept, baseName); });
    if (err == 0)
        kept->clear();
    return err;
}

int ArchiveStream::CheckIdentity() const {
    struct stat own = {};
    const int ownErr = ::fstat(fd, &own) == 0 ? 0 : errno;
    // The name is opened afresh rather than looked up: some shares (gvfs,
    // sshfs) answer a stat of the name from a cache, or as if for the open
    // file, after the server has removed it; an open asks the server.
    struct stat named = {};
    int namedErr = 0;
    int tailErr = 0;
    // A WebDAV client writes to a copy of its own until the file is closed,
    // and gvfs answers a second open of it with ENOENT: there the name is
    // only looked up. Nothing of the file is on the server before it closes.
    if (IsWebdav(share)) {
        namedErr = ::fstatat(dirFd, baseName.c_str(), &named, 0) == 0 ? 0 : errno;
    } else {
        const int probe =
            ::openat(dirFd, baseName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        namedErr = probe < 0 ? errno : ::fstat(probe, &named) == 0 ? 0 : errno;
        // A share whose inode numbers name paths, not files, gives a file put
        // under the name the number of ours, and may answer its stat from a
        // cache of ours: only the bytes the server reads out tell them apart.
        // A fresh open is read from the server, not from this computer's
        // cache of the file.
        if (namedErr == 0 && !ShareFactsOf(share).knowsIdentity)
            tailErr = S_ISREG(named.st_mode) ? CompareTail(probe) : ARCHIVE_REPLACED;
        if (probe >= 0)
            ::close(probe);
    }
    return JudgeIdentity(ownErr, own, namedErr, named, tailErr);
}

int ArchiveStream::JudgeIdentity(int ownErr, const struct stat& own, int namedErr,
                                 const struct stat& named, int tailErr) const {
    if (ownErr != 0)
        return OpenFileGone(ownErr) ? ARCHIVE_GONE : ownErr;
    struct stat looked = named;
    // A file readable by nobody now may still be ours: look it up instead.
    if (namedErr == EACCES)
        namedErr = ::fstatat(dirFd, baseName.c_str(), &looked, 0) == 0 ? 0 : errno;
    if (namedErr != 0 && namedErr != ENOENT)
        return namedErr;
    const bool hasName = namedErr == 0;
    const bool webdav = IsWebdav(share);
    if (own.st_nlink == 0)
        return hasName ? ARCHIVE_REPLACED : ARCHIVE_DELETED;
    if (!hasName)
        return ARCHIVE_MOVED;
    if (webdav)
        return HoldsOnlyOurs(own.st_size) ? 0 : ARCHIVE_CHANGED;
    if (!ShareFactsOf(share).knowsIdentity)
        return tailErr;
    if (!SameFile(own, looked))
        return ARCHIVE_MOVED;
    return HoldsOnlyOurs(own.st_size) ? 0 : ARCHIVE_CHANGED;
}

bool ArchiveStream::HoldsOnlyOurs(off_t size) const {
    // Whatever an unconfirmed line left of itself is still ours.
    return size >= committedSize &&
           size <= committedSize + static_cast<off_t>(unconfirmedLine.size());
}

int ArchiveStream::ReadAt(int file, off_t at, std::size_t size, std::string* bytes) {
    bytes->assign(size, '\0');
    std::size_t got = 0;
    bool sizeAsked = false;
    while (got < size) {
        const ssize_t n = ::pread(file, &(*bytes)[got], size - got, at + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0) {
            // gvfs, its server just back, may still be held to a size of 0
            // it made up while the server was away: the server is asked.
            off_t fresh = 0;
            if (sizeAsked)
                break;
            sizeAsked = true;
            if (const int err = AskSizeAfresh(file, &fresh))
                return err;
            if (fresh <= at + static_cast<off_t>(got))
                break;
            continue;
        }
        got += static_cast<std::size_t>(n);
    }
    bytes->resize(got);
    return 0;
}

int ArchiveStream::CompareTail(int file) const {
    // Our last line where we left it, then at most what an unconfirmed line
    // left of itself, then the end: one more byte is asked to see the end
    // (the kernel asks the client the size afresh for a read past the one it
    // knows, since our last write).
    const off_t from = committedSize - static_cast<off_t>(lastLine.size());
    std::string found;
    if (const int err = ReadAt(file, from, lastLine.size() + unconfirmedLine.size() + 1, &found))
        return err;
    if (found.compare(0, lastLine.size(), lastLine) != 0 || found.size() < lastLine.size())
        return ARCHIVE_REPLACED;
    const std::string after = found.substr(lastLine.size());
    if (after.size() > unconfirmedLine.size() ||
        unconfirmedLine.compare(0, after.size(), after) != 0)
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
    bool sizeAsked = false;
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(file, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0) {
            if (at < committedSize) {
                // Shorter than our lines, or only as far as the client knows:
                // gvfs, its server just back, may still be held to a size it
                // made up while the server was away. The server is asked.
                if (sizeAsked)
                    return ARCHIVE_REPLACED;
                sizeAsked = true;
                off_t size = 0;
                if (const int err = AskSizeAfresh(file, &size))
                    return err;
                if (size <= at)
                    return ARCHIVE_REPLACED;
                continue;
            }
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

bool ArchiveStream::HoldsOurLines(const std::string& copy) const {
    const int file = ::openat(dirFd, copy.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (file < 0)
        return false;
    const bool ours = CompareWithOurLines(file) == 0;
    ::close(file);
    return ours;
}

int ArchiveStream::Reopen() {
    // The dead file is let go of first: gvfs opens nothing of a file while a
    // dead descriptor of it is still open. Nothing of ours is in it; its lock
    // goes with it, and the lock file keeps everyone out meanwhile.
    const bool letGo = fd >= 0;
    if (letGo)
        ::close(fd);
    fd = -1;
    // The folder too: a share mounted again is another folder.
    const int dir = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        freshOpenFailed = IsDeadHandleError(errno);
        return errno;
    }
    // A FUSE client hears of the close only after close() returned, and
    // until then still refuses (EINVAL): a moment is given.
    int file = -1;
    const int opened = RetriedAfterPauses(
        letGo ? 5 : 0, [](int err) { return err == EINVAL; },
        [&] { return (file = OpenRegularFile(dir, baseName, kAppend)) < 0 ? errno : 0; });
    if (opened != 0) {
        ::close(dir);
        if (opened == ENOENT)
            return Settle(IsNetworkShare(share) ? ARCHIVE_GONE : ARCHIVE_DELETED);
        if (opened == EEXIST || opened == EISDIR) // something else than a file under the name
            return Settle(ARCHIVE_REPLACED);
        freshOpenFailed = IsDeadHandleError(opened);
        return opened;
    }
    freshOpenFailed = false;
    if (const int err = CompareWithOurLines(file)) {
        ::close(file);
        ::close(dir);
        return Settle(err);
    }
    fd = file;
    ::close(dirFd);
    dirFd = dir;
    const int locked = Lock(fd);
    // Once the archive's lock is held again, so that one of the two always
    // is; and before a give-up, which removes the lock file in the new
    // folder, never through the old descriptor's number.
    lockFile.Renew(dirFd);
    if (locked != 0) {
        if (locked != ARCHIVE_IN_USE)
            return Settle(locked);
        ArchiveHolder taker;
        FindFcntlHolder(fd, &taker);
        return Settle(ARCHIVE_TAKEN, taker);
    }
    handleSuspect = false;
    deadError = 0;
    return 0;
}

int ArchiveStream::Settle(int err, const ArchiveHolder& takenBy) {
    if (err == 0)
        return 0;
    if (IsArchiveLoss(err))
        return GiveUp(err, takenBy);
    if (IsDeadHandleError(err)) {
        handleSuspect = true;
        deadError = err;
    }
    return err;
}

int ArchiveStream::Check() {
    if (state != State::Open)
        return EBADF;
    if (handleSuspect) {
        if (const int err = Reopen())
            return err;
    }
    int err = CheckIdentity();
    ArchiveHolder taker;
    // Someone else's lock file stays where it is: the lock file is removed
    // only while its bytes are ours.
    if (err == 0)
        err = lockFile.Check(&taker);
    return Settle(err, taker);
}

int ArchiveStream::GiveUp(int what, const ArchiveHolder& takenBy) {
    loss = ArchiveLoss();
    loss.takenBy = takenBy;
    if (what == ARCHIVE_MOVED && fd >= 0) {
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
    }
    // On a share, a file this computer cannot find is gone, as far as it
    // can tell: removed or moved on the server.
    if (what == ARCHIVE_MOVED && loss.movedTo.empty() && IsNetworkShare(share))
        what = ARCHIVE_GONE;
    loss.what = what;
    if (what != ARCHIVE_MOVED && what != ARCHIVE_CHANGED && what != ARCHIVE_TAKEN &&
        committedSize > 0) {
        // The records go with the last descriptor on the file: copy them out,
        // if the system still lets us read it. A dead file, let go of, no
        // longer does.
        loss.rescueError =
            fd >= 0 ? CopyToRescueFile(fd, committedSize, dirFd, baseName, &loss.rescuedAs)
                    : (deadError ? deadError : EIO);
        // A copy is one only if it holds our lines: gvfs reads an open file
        // by its name, and may read whatever now stands there.
        if (loss.rescueError == 0 && !HoldsOurLines(loss.rescuedAs)) {
            ::unlinkat(dirFd, loss.rescuedAs.c_str(), 0);
            loss.rescuedAs.clear();
            loss.rescueError = ARCHIVE_REPLACED;
        }
    }
    // A failed append's line that could not be taken back stays in a file
    // still standing (moved, changed or taken): the box is to say so, never
    // that the record is nowhere. A copy holds the whole lines only.
    if (what == ARCHIVE_MOVED || what == ARCHIVE_CHANGED || what == ARCHIVE_TAKEN)
        loss.unconfirmedLine = unconfirmedLine;
    if (fd >= 0)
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
        return Settle(err);
    if (const int err = CutUnconfirmed())
        return Settle(OpenFileGone(err) ? ARCHIVE_GONE : err);
    return 0;
}

int ArchiveStream::CutUnconfirmed() {
    // Until a sync confirms the cut, the disk may still hold the line.
    int err = ::ftruncate(fd, committedSize) == 0 ? 0 : errno;
    if ((err == EOPNOTSUPP || err == ENOTSUP) && IsGvfs(share)) {
        // gvfs keeps one stream per name, and cuts only through a stream
        // opened for writing: once the file was read (to know it again, or
        // to copy it) the cut needs a descriptor opened to append. The name
        // was just checked; gvfs reaches its file by that name anyway.
        const int writer = OpenRegularFile(dirFd, baseName, kAppend);
        err = writer < 0 ? errno : ::ftruncate(writer, committedSize) == 0 ? 0 : errno;
        if (writer >= 0)
            ::close(writer);
    }
    if (err == 0 && ::fdatasync(fd) != 0)
        err = errno;
    if (err != 0)
        return err;
    unconfirmedLine.clear();
    return 0;
}

void ArchiveStream::Commit(const std::string& line) {
    lastLine = line;
    committedSize += static_cast<off_t>(line.size());
    committedHash = HashBytes(committedHash, line.data(), line.size());
    ++records;
}

int ArchiveStream::FailedAppend(int err) {
    if (OpenFileGone(err))
        return Settle(ARCHIVE_GONE);
    // The count written says little: a share may have stored the whole line
    // and lost its answer. Take back whatever of it is there; on a dead
    // file, that waits until it is opened again.
    Settle(err);
    const int dropped = DropPartialTail();
    return state == State::Lost ? dropped : err;
}

int ArchiveStream::Append(const std::string& line) {
    if (state != State::Open)
        return EBADF;
    // Checked before the write, on every share: gvfs opens the file again by
    // its name whenever its stream was closed, so a write may land in a file
    // put under the name meanwhile, and no share tells sooner than this,
    // before the form clears, that the line is in the archive.
    if (const int err = Check())
        return err;
    // What a failed append left behind goes before anything else is added,
    // so no record is doubled or glued to a fragment.
    if (const int err = DropPartialTail())
        return err;

    int err = WriteAll(fd, line.data(), line.size());
    if (err == 0 && ::fdatasync(fd) != 0)
        err = errno;
    if (err == 0) {
        Commit(line);
        return 0;
    }
    unconfirmedLine = line;
    return FailedAppend(err);
}

int ArchiveStream::Close() {
    if (state != State::Open)
        return 0;
    // The last check: a loss found here is given up as at any other, with
    // the records of a deleted file copied out first.
    const int checked = Check();
    if (state == State::Lost)
        return checked;
    int dropped = 0;
    if (!unconfirmedLine.empty())
        dropped = checked != 0 ? checked : DropPartialTail();
    if (state == State::Lost)
        return dropped;
    // close() releases the descriptor even when it fails, so retrying is wrong.
    int closeErr = 0;
    if (fd >= 0 && ::close(fd) != 0)
        closeErr = errno;
    // Each record was synced when it was saved, so a failed close (a share
    // whose connection went fails it) says nothing of them. Not so on
    // WebDAV, whose client sends the file to its server only now.
    if (closeErr != 0 && unconfirmedLine.empty() && !IsWebdav(share))
        closeErr = 0;
    fd = -1;
    lockFile.Release();
    state = State::Closed;
    return dropped != 0 ? dropped : closeErr;
}
