#include "archive_stream.h"

#include "archive_file.h"
#include "archive_folder.h"
#include "file_io.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

std::string AbsolutePath(const std::string& name) {
    if (!name.empty() && name[0] == '/')
        return name;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
        return name;
    std::string dir(cwd);
    return dir == "/" ? dir + name : dir + "/" + name;
}

std::string BaseNameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

} // namespace

ArchiveStream::ArchiveStream(ArchiveStream&& other) noexcept { *this = std::move(other); }

ArchiveStream& ArchiveStream::operator=(ArchiveStream&& other) noexcept {
    if (this != &other) {
        Close();
        Release();
        static_cast<ArchiveSession&>(*this) = std::move(other);
        static_cast<ArchiveSession&>(other) = ArchiveSession();
        clock = other.clock;
        copyFolder = std::move(other.copyFolder);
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
    static_cast<ArchiveSession&>(*this) = ArchiveSession();
    path = AbsolutePath(name);
    baseName = BaseNameOf(name);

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
    // Where the server alone holds the archive: a copy here as well, so that
    // no record saved depends on what the server still serves. Without one
    // the archive works all the same; a loss then copies from the server.
    if (IsNetworkShare(share) || share == ShareKind::OtherFuse)
        copy.Start(copyFolder, baseName, clock(nullptr));
    viaGvfs = share == ShareKind::GvfsSmb && GvfsFile::Reaches(path);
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
        int f = OpenRegularFile(dirFd, baseName, OpenFlagsToAppend());
        if (f < 0 && errno == ENOENT) {
            f = ::openat(dirFd, baseName.c_str(),
                         OpenFlagsToAppend() | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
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
        if (const int err = LockArchive(f)) {
            if (err == ARCHIVE_IN_USE)
                FindFcntlHolder(f, &holder);
            ::close(f);
            return err;
        }
        // A share that stops answering here says so: only a file that was
        // truly replaced while we opened it is looked at again.
        struct stat named = {};
        if (::fstat(f, found) != 0 || ::fstatat(dirFd, baseName.c_str(), &named, 0) != 0) {
            const int err = errno;
            ::close(f);
            return err;
        }
        if (SameFile(*found, named)) {
            *file = f;
            return 0;
        }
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
        ::openat(dirFd, baseName.c_str(), OpenFlagsToAppend() | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fresh < 0)
        return errno;
    const int err = LockArchive(fresh);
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

int ArchiveStream::Settle(int err, const ArchiveHolder& takenBy, const std::string& written) {
    if (err == 0)
        return 0;
    if (IsArchiveLoss(err))
        return GiveUp(err, takenBy, written);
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

void ArchiveStream::Commit(const std::string& line) {
    lastLine = line;
    committedSize += static_cast<off_t>(line.size());
    committedHash = HashLines(committedHash, line.data(), line.size());
    ++records;
    // The record is in the archive whatever happens here: a copy that could
    // not take it says so (GetLocalCopy), and a loss copies from the server.
    copy.Append(line);
}

int ArchiveStream::Append(const std::string& line) {
    if (state != State::Open)
        return EBADF;
    if (handleSuspect) {
        if (const int err = Reopen())
            return err;
    }
    // What a failed append left behind goes before anything else is added,
    // so no record is doubled or glued to a fragment.
    if (const int err = DropPartialTail())
        return err;
    const bool held = viaGvfs && HoldGvfsFile() == 0;
    lastWriteByName = !held;
    // The question after the write decides. It is asked before as well
    // where the client reaches the file by its name for a write (gvfs's FUSE
    // folder opens it again whenever its stream was closed), lest a file put
    // under the name take the line, and on a disk of this computer, where
    // asking costs next to nothing and keeps the line out of a file another
    // program just saved. On other shares each question is round trips to
    // the server, and the line goes to the file we hold.
    if (!held && (!IsNetworkShare(share) || ShareFactsOf(share).writesByName)) {
        if (const int err = Check())
            return err;
    }

    int err = held ? gvfsFile.Write(line) : WriteAll(fd, line.data(), line.size());
    AfterWrite answers;
    if (err == 0)
        answers = held ? AskGvfsAfterWrite(line) : AskAfterWrite(line);
    if (err == 0)
        err = answers.sync;
    // Opened again, and known again, before the next write: its offset
    // is its own, set when it was opened.
    if (held && (err != 0 || answers.identity != 0 || answers.lock != 0))
        gvfsFile.Close();
    if (err != 0) {
        unconfirmedLine = line;
        return FailedAppend(err);
    }
    return Confirm(line, answers);
}

int ArchiveStream::HoldGvfsFile() {
    if (gvfsFile.IsOpen())
        return 0;
    int err = gvfsFile.Open(path);
    // Held only if it is the file under the name, as this stream left it,
    // and the lock file is known too: otherwise the FUSE folder's way.
    GvfsFacts named;
    if (err == 0)
        err = GvfsFile::Ask(path, &named);
    if (err == 0 && (named.inode != gvfsFile.HeldInode() || named.size != committedSize))
        err = ARCHIVE_CHANGED;
    GvfsFacts lock;
    if (err == 0)
        err = GvfsFile::Ask(LockPath(), &lock);
    ArchiveHolder taker;
    if (err == 0)
        err = lockFile.Check(&taker);
    if (err != 0) {
        gvfsFile.Close();
        return err;
    }
    lockFacts = lock;
    return 0;
}

std::string ArchiveStream::LockPath() const {
    return DirectoryOf(path) + "/" + LockFileName(baseName);
}

ArchiveStream::AfterWrite ArchiveStream::AskGvfsAfterWrite(const std::string& line) const {
    // The server numbers its files: the name leads to the file the stream
    // holds, with the line at its end, or the line went elsewhere. gvfs
    // has no sync to ask for (see doc/sharing.md).
    AfterWrite answers;
    GvfsFacts named;
    int err = GvfsFile::Ask(path, &named);
    if (err == ENOENT)
        err = NameGone();
    else if (err == 0 && named.inode != gvfsFile.HeldInode())
        err = ARCHIVE_REPLACED;
    else if (err == 0)
        err = JudgeSize(named.size, &line);
    answers.identity = err;
    if (err != 0)
        return answers;
    // The lock file as we left it, by the same question; anything else is
    // read, to tell who took it.
    GvfsFacts lock;
    err = GvfsFile::Ask(LockPath(), &lock);
    if (err == 0 && lock.inode == lockFacts.inode && lock.size == lockFacts.size)
        return answers;
    answers.lock = lockFile.Check(&answers.taker);
    return answers;
}

ArchiveStream::AfterWrite ArchiveStream::AskAfterWrite(const std::string& line) const {
    // Asked after the write, so that the answer covers it: a file renamed
    // over the archive at any moment before shows up here.
    AfterWrite answers;
    const auto sync = [&] { answers.sync = ::fdatasync(fd) == 0 ? 0 : errno; };
    const auto identity = [&] { answers.identity = CheckIdentity(&line); };
    const auto lock = [&] { answers.lock = lockFile.Check(&answers.taker); };
    if (!ShareFactsOf(share).asksBehindTheWrite) {
        sync();
        if (answers.sync == 0)
            identity();
        if (answers.sync == 0 && answers.identity == 0)
            lock();
        return answers;
    }
    // The write is on the one connection to the server already, which
    // answers in order: the questions go behind it while the sync is on its
    // way, each waiting on round trips of its own rather than after the
    // others.
    // A thread that cannot be had leaves its question to this one.
    std::thread syncing;
    std::thread locking;
    try {
        syncing = std::thread(sync);
        locking = std::thread(lock);
    } catch (const std::system_error&) {
    }
    identity();
    if (syncing.joinable())
        syncing.join();
    else
        sync();
    if (locking.joinable())
        locking.join();
    else
        lock();
    return answers;
}

int ArchiveStream::Confirm(const std::string& line, const AfterWrite& answers) {
    int err = answers.identity != 0 ? answers.identity : answers.lock;
    const ArchiveHolder& taker = answers.taker;
    if (err == 0) {
        Commit(line);
        return 0;
    }
    // Not counted. The line may be in the file all the same (the share
    // answered nothing about it): taken back before the next one, as after a
    // failed write, or named by the loss.
    if (!IsArchiveLoss(err))
        unconfirmedLine = line;
    return Settle(err, taker, line);
}

int ArchiveStream::Close() {
    if (state != State::Open)
        return 0;
    // Every write through it went out whole.
    gvfsFile.Close();
    // The last check: a loss found here is given up as at any other, with
    // the records of a deleted file copied out first.
    const int checked = Check();
    if (state == State::Lost)
        return checked;
    int dropped = 0;
    if (!unconfirmedLine.empty() && checked == 0)
        dropped = DropPartialTail();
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
    const int released = lockFile.Release();
    lockFileLeft = released != 0;
    state = State::Closed;
    // Only an archive found whole lets this computer's copy go; otherwise
    // the copy is what the box names.
    closedWhole = checked == 0 && dropped == 0 && unconfirmedLine.empty();
    if (closedWhole)
        copy.Discard();
    else
        copy.Keep();
    if (checked != 0)
        return checked;
    if (dropped != 0)
        return dropped;
    return closeErr != 0 ? closeErr : released;
}
