// After a failed write, or a share that went away: the line taken back, the
// archive opened again by its name, or given up with its records copied out.
#include "archive_stream.h"

#include "archive_file.h"
#include "archive_folder.h"
#include "file_io.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int ArchiveStream::Reopen() {
    // The dead file is let go of first: gvfs opens nothing of a file while a
    // dead descriptor of it is still open. Nothing of ours is in it; its lock
    // goes with it, and the lock file keeps everyone out meanwhile.
    const bool letGo = fd >= 0;
    if (letGo)
        ::close(fd);
    fd = -1;
    gvfsFile.Close();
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
        [&] {
            return (file = OpenRegularFile(dir, baseName, OpenFlagsToAppend())) < 0 ? errno : 0;
        });
    if (opened != 0) {
        ::close(dir);
        if (opened == ENOENT)
            return Settle(NameGone());
        if (opened == EEXIST || opened == EISDIR) // something else than a file under the name
            return Settle(ARCHIVE_REPLACED);
        freshOpenFailed = IsDeadHandleError(opened);
        return opened;
    }
    freshOpenFailed = false;
    // Read through a descriptor of its own: gvfs (Debian 13's) answers a
    // read of a file opened to append with ESPIPE, whatever its server has.
    const int reader = OpenRegularFile(dir, baseName, O_RDONLY);
    const int compared = reader < 0 ? errno : CompareWithOurLines(reader);
    if (reader >= 0)
        ::close(reader);
    if (compared != 0) {
        ::close(file);
        ::close(dir);
        if (compared == ENOENT) // gone between the two opens
            return Settle(NameGone());
        return Settle(compared);
    }
    fd = file;
    ::close(dirFd);
    dirFd = dir;
    const int locked = LockArchive(fd);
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

int ArchiveStream::GiveUp(int what, const ArchiveHolder& takenBy, const std::string& written) {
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
    if (what == ARCHIVE_DELETED || what == ARCHIVE_REPLACED || what == ARCHIVE_GONE)
        Rescue();
    // A line that may be in a file still standing (moved, changed, taken, or
    // gone from this computer's sight, which a move on the server is too)
    // is named, never said to be nowhere. So is one just written where the
    // client writes by name: it may end the file put there.
    const std::string& pending = written.empty() ? unconfirmedLine : written;
    if (what == ARCHIVE_MOVED || what == ARCHIVE_CHANGED || what == ARCHIVE_TAKEN ||
        what == ARCHIVE_GONE ||
        (what == ARCHIVE_REPLACED && ShareFactsOf(share).mayWriteByName && lastWriteByName))
        loss.unconfirmedLine = pending;
    loss.localCopy = GetLocalCopy();
    copy.Keep();
    gvfsFile.Close();
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    unconfirmedLine.clear();
    handleSuspect = false;
    lockFile.Release();
    state = State::Lost;
    return what;
}

void ArchiveStream::Rescue() {
    if (committedSize == 0)
        return;
    // The records go with the last descriptor on the file, and the server
    // may no longer serve a file it removed or replaced: this computer's
    // copy is read where there is one. A dead file, let go of, is not read.
    if (copy.IsWhole())
        loss.rescueError = CopyToRescueFile(copy.Descriptor(), committedSize, fd, dirFd, baseName,
                                            &loss.rescuedAs);
    else
        loss.rescueError =
            fd >= 0 ? CopyToRescueFile(fd, committedSize, -1, dirFd, baseName, &loss.rescuedAs)
                    : (deadError ? deadError : EIO);
    // A copy is one only if it holds our lines: gvfs reads an open file
    // by its name, and may read whatever now stands there.
    if (loss.rescueError == 0 && !HoldsOurLines(loss.rescuedAs)) {
        ::unlinkat(dirFd, loss.rescuedAs.c_str(), 0);
        loss.rescuedAs.clear();
        loss.rescueError = ARCHIVE_REPLACED;
    }
}

int ArchiveStream::DropPartialTail() {
    if (unconfirmedLine.empty())
        return 0;
    // Only from a file that is still ours and holds nothing but that line
    // past the last whole one, and never once someone else took it.
    int err = CheckIdentity();
    ArchiveHolder taker;
    if (err == 0)
        err = lockFile.Check(&taker);
    if (err != 0)
        return Settle(err, taker);
    if ((err = CutUnconfirmed()) != 0)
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
        const int writer = OpenRegularFile(dirFd, baseName, OpenFlagsToAppend());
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
