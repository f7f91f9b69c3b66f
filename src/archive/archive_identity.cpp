// Whether the file under the archive's name is still the one the stream
// writes, as each share can tell it.
#include "archive_stream.h"

#include "archive_file.h"
#include "file_io.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int ArchiveStream::CheckIdentity(const std::string* written) const {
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
        // cache of the file. A file that cannot be read cannot be told.
        if (!ShareFactsOf(share).knowsIdentity)
            tailErr = namedErr != 0            ? namedErr
                      : S_ISREG(named.st_mode) ? CompareTail(probe, written)
                                               : ARCHIVE_REPLACED;
        if (probe >= 0)
            ::close(probe);
    }
    // Where the bytes tell, bytes found as ours settle it: our lines stand
    // in the file under the name. The open file's own stat then tells
    // nothing more (sshfs answers it by the name anyway), and costs a round
    // trip; it only says what became of a file that is not ours.
    if (!ShareFactsOf(share).knowsIdentity && !IsWebdav(share) && namedErr == 0 && tailErr == 0)
        return 0;
    struct stat own = {};
    const int ownErr = ::fstat(fd, &own) == 0 ? 0 : errno;
    return JudgeIdentity(ownErr, own, namedErr, named, tailErr, written);
}

int ArchiveStream::JudgeIdentity(int ownErr, const struct stat& own, int namedErr,
                                 const struct stat& named, int tailErr,
                                 const std::string* written) const {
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
        return JudgeSize(own.st_size, written);
    if (!ShareFactsOf(share).knowsIdentity)
        return tailErr;
    if (!SameFile(own, looked))
        return ARCHIVE_MOVED;
    return JudgeSize(own.st_size, written);
}

int ArchiveStream::JudgeSize(off_t size, const std::string* written) const {
    // Whatever an unconfirmed line left of itself is still ours; a line just
    // written and synced is there whole.
    const off_t most =
        committedSize + static_cast<off_t>((written ? *written : unconfirmedLine).size());
    const bool ours = written ? size == most : size >= committedSize && size <= most;
    return ours ? 0 : ARCHIVE_CHANGED;
}

int ArchiveStream::JudgeTail(const std::string& after, const std::string* written) const {
    const bool ours = written ? after == *written
                              : after.size() <= unconfirmedLine.size() &&
                                    unconfirmedLine.compare(0, after.size(), after) == 0;
    return ours ? 0 : ARCHIVE_CHANGED;
}

int ArchiveStream::ReadAt(int file, off_t at, std::size_t size, std::string* bytes) {
    bytes->assign(size, '\0');
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(file, &(*bytes)[got], size - got, at + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    bytes->resize(got);
    return 0;
}

int ArchiveStream::CompareTail(int file, const std::string* written) const {
    // Our last line where we left it, then at most what an unconfirmed line
    // left of itself (or exactly the line just written), then the end: one
    // more byte is asked to see the end.
    const off_t from = committedSize - static_cast<off_t>(lastLine.size());
    const std::size_t size = lastLine.size() + (written ? *written : unconfirmedLine).size() + 1;
    std::string found;
    int verdict = ReadAt(file, from, size, &found);
    if (verdict == 0 && (verdict = JudgeFoundTail(found, written)) == 0)
        return 0;
    // The client reads no further than the size it last heard, ours as likely
    // as not, or 0, made up by gvfs while its server was away: before a
    // verdict against the file, the server is asked the file's own size, and
    // the bytes are read again. A share that answers in order has read what
    // it has by then; asking first would cost a round trip on every look.
    off_t heard = 0;
    if (const int err = AskSizeAfresh(file, &heard))
        return err;
    if (const int err = ReadAt(file, from, size, &found))
        return err;
    return JudgeFoundTail(found, written);
}

int ArchiveStream::JudgeFoundTail(const std::string& found, const std::string* written) const {
    if (found.size() < lastLine.size() || found.compare(0, lastLine.size(), lastLine) != 0)
        return ARCHIVE_REPLACED;
    const std::string after = found.substr(lastLine.size());
    // Our lines, and not the one just written and synced: it went to our
    // file, and this one, under the name, is a copy of it (an editor that
    // saved it unchanged, a sync tool that put its copy back).
    if (written && after.empty() && !written->empty())
        return ARCHIVE_REPLACED;
    return JudgeTail(after, written);
}

int ArchiveStream::CompareWithOurLines(int file) const {
    // Read to the end rather than trust a size: a share coming back may
    // answer a stat wrongly for a while. A failed read says nothing of the
    // file; only bytes that differ do.
    std::uint64_t hash = kLinesHashStart;
    std::string tail;
    char buffer[64 * 1024];
    bool sizeAsked = false;
    // Once more follows our lines than the unconfirmed line, enough is read.
    for (off_t at = 0; tail.size() <= unconfirmedLine.size();) {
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
        // The whole lines are known by their hash; what follows them is
        // judged as after any other look.
        const off_t whole = std::max<off_t>(0, std::min<off_t>(n, committedSize - at));
        hash = HashLines(hash, buffer, static_cast<std::size_t>(whole));
        tail.append(buffer + whole, static_cast<std::size_t>(n - whole));
        at += n;
    }
    // Any byte past our lines means the hash took all of them in.
    if (hash != committedHash)
        return ARCHIVE_REPLACED;
    return JudgeTail(tail, nullptr);
}

bool ArchiveStream::HoldsOurLines(const std::string& copy) const {
    const int file = ::openat(dirFd, copy.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (file < 0)
        return false;
    const bool ours = CompareWithOurLines(file) == 0;
    ::close(file);
    return ours;
}
