// The archive file, opened for appending and locked against other writers.
#pragma once

#include "archive_error.h"
#include "archive_file.h"
#include "gvfs_file.h"
#include "lock_file.h"
#include "session_copy.h"
#include "share_kind.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

// What became of an archive that was taken from under the stream.
struct ArchiveLoss {
    int what = 0; // one of the ARCHIVE_ losses, or 0
    // A copy of records that would have gone with a deleted or replaced file,
    // beside it.
    std::string rescuedAs;
    int rescueError = 0;
    // This computer's copy of the records saved so far (see SessionCopy),
    // when it holds every one of them.
    std::string localCopy;
    // Where a moved archive is now, once checked to be the archive.
    std::string movedTo;
    // Who took the lock file over, for ARCHIVE_TAKEN.
    ArchiveHolder takenBy;
    // A line that may end a file still standing, once the file is no longer
    // ours to cut: a failed append's (see ArchiveStream::HasPartialTail), or
    // the one written just before the loss was found.
    std::string unconfirmedLine;
};

// Lost: the file was taken from under the stream; a new Open is needed.
enum class ArchiveState { Unopened, Open, Closed, Lost };

// What one Open of an ArchiveStream makes and works on: reset whole by the
// next Open, handed over whole by a move.
struct ArchiveSession {
    int fd = -1;    // -1 while Open too, once a dead file was let go of
    int dirFd = -1; // the archive's folder, so a renamed folder does not matter
    std::string baseName;
    ArchiveState state = ArchiveState::Unopened;
    std::string path;
    off_t committedSize = 0; // length of the whole lines on disk
    // A failed write may have stored none, some or all of its bytes, whatever
    // the system answered (a network share can lose the answer): any length
    // from committedSize up to committedSize + unconfirmedLine.size() is ours.
    std::string unconfirmedLine;
    std::size_t records = 0;
    std::string lastLine; // the last whole line, to know the file by its end
    // Of the whole lines on disk, to know the file again by its bytes once
    // it has to be opened anew: a share's inode numbers are its own and need
    // not survive a reconnection.
    std::uint64_t committedHash = kLinesHashStart;
    bool handleSuspect = false;
    int deadError = 0; // what made the open file suspect
    bool freshOpenFailed = false;
    ShareKind share = ShareKind::Local;
    ArchiveLockFile lockFile;
    bool lockFileLeft = false; // Close could not remove it
    bool closedWhole = false;  // Close found the archive holding every record
    SessionCopy copy;          // on a share only
    // Samba through GNOME Files, where GIO reaches gvfs's own file: written
    // through a stream held open on it (see GvfsFile).
    bool viaGvfs = false;
    GvfsFile gvfsFile;
    GvfsFacts lockFacts;         // of our lock file, as the server numbers it
    bool lastWriteByName = true; // the last line went to whatever the name led to
    ArchiveHolder holder;
    ArchiveLoss loss;
};

// Every append reaches the disk before it returns, and a failed append leaves
// only whole lines behind. All operations return 0, an errno value or an
// ArchiveError. Opening, appending and closing are in archive_stream.cpp;
// knowing the file under the name for ours, in archive_identity.cpp; failed
// writes, the archive opened again and given up, in archive_recovery.cpp.
class ArchiveStream : private ArchiveSession {
public:
    using State = ArchiveState;

    ArchiveStream() = default;
    ArchiveStream(const ArchiveStream&) = delete;
    ArchiveStream& operator=(const ArchiveStream&) = delete;
    // Moving hands over the open file, as a file stream would.
    ArchiveStream(ArchiveStream&& other) noexcept;
    ArchiveStream& operator=(ArchiveStream&& other) noexcept;
    ~ArchiveStream();

    // Creates the archive `name` empty, once its lock file is ours. A
    // non-empty file already there is first renamed aside (never
    // overwritten); its new name goes to *keptAs, and the new archive takes
    // its permissions and group, never wider. If the open then fails and the
    // earlier archive cannot be given its name back, *keptAs still says
    // where it is. `takeOver` is a lock file of someone else's
    // (GetHolder().lockText) that the user chose to replace; a copy, since
    // Open starts by forgetting the last holder.
    int Open(const std::string& name, std::string* keptAs = nullptr,
             std::string takeOver = std::string());
    // Returns once the line is saved, or failed. It is written, synced, and
    // then counted only once the file under the name is found to be ours
    // with the line at its end: nothing written to another file is counted.
    int Append(const std::string& line);
    // Checks the archive a last time (a loss found there is given up as at
    // any check) and takes back an unconfirmed line (see HasPartialTail); if
    // either fails, the file is closed all the same, the error is returned
    // and the line stays reported. This computer's copy of the records goes
    // only when the archive was found whole.
    int Close();

    // Whether the name still leads to this stream's file, as this stream left
    // it, and the lock file is still ours. On a loss the stream gives the
    // file up (State::Lost), first copying the records of a deleted or
    // replaced file to a new file beside it. After a failure that may have
    // left the open file dead (a share whose server restarted), the archive
    // is first opened again by its name, if it still holds exactly what this
    // stream wrote.
    int Check();

    // Where Open reads the time an earlier archive is kept under; time() by
    // default.
    void SetClock(time_t (*now)(time_t*)) { clock = now; }
    // The folder on this computer where an archive on a share keeps a copy
    // of its session's records (SessionCopyFolder()); none if empty.
    void KeepCopiesIn(std::string folder) { copyFolder = std::move(folder); }

    State GetState() const { return state; }
    bool IsOpen() const { return state == State::Open; }
    // Absolute path of the archive of the last Open, for messages.
    const std::string& GetPath() const { return path; }
    // Lines appended since the last successful Open.
    std::size_t GetRecordCount() const { return records; }
    const ArchiveLoss& GetLoss() const { return loss; }
    // Who has the archive, after Open returned ARCHIVE_IN_USE.
    const ArchiveHolder& GetHolder() const { return holder; }
    // The kind of folder of the last Open.
    ShareKind GetShare() const { return share; }
    // This session's copy of its records on this computer, while it holds
    // every one of them; also once kept after a loss or a failed Close.
    std::string GetLocalCopy() const {
        return copy.HoldsEveryLine() ? copy.GetPath() : std::string();
    }
    // A failed append may have left some or all of its line after the last
    // whole one, and taking it back failed too; the next append, or Close,
    // removes it first. GetUnconfirmedLine is that line.
    bool HasPartialTail() const { return !unconfirmedLine.empty(); }
    const std::string& GetUnconfirmedLine() const { return unconfirmedLine; }
    // The last failure may have left the open file dead (a share whose
    // server went away): the next Check opens the archive again by its name.
    bool NeedsReopen() const { return handleSuspect; }
    // Even with the dead file let go of, the archive could not be opened
    // afresh: the share itself stays broken (gvfs may, until connected again).
    bool FreshOpenFailed() const { return freshOpenFailed; }
    // Close could not remove the lock file: other computers still see the
    // archive in use, and this one takes it for a stale one of its own.
    bool LeftLockFile() const { return lockFileLeft; }
    // The last Close found the archive holding every record, and nothing
    // more: whatever else failed, the records are in it.
    bool ClosedWhole() const { return closedWhole; }

private:
    // The steps of Open; each undoes what it did when it fails.
    int OpenFolder(const std::string& name);
    // *found: the file's stat, as taken to know it is the one under the name.
    int OpenOrCreateName(int* file, bool* created, struct stat* found);
    int ReplaceEarlierArchive(int* file, const struct stat& earlier, std::string* kept);
    int CreateFresh(const struct stat& earlier, int* file);
    int PutBack(std::string* kept);

    // Whether the file under the name is ours, as the share can tell: it
    // holds our whole lines, then either exactly `written`, the line just
    // written, or (without one) at most a start of the unconfirmed line.
    // 0, one of the ARCHIVE_ losses, or the errno of a call that failed.
    int CheckIdentity(const std::string* written = nullptr) const;
    // The verdict on what was found: a stat of the open file (`ownErr`,
    // `own`), of the name opened afresh (`namedErr`: 0, ENOENT for no such
    // name, or the error) and, where the share's inode numbers do not tell
    // files apart, `tailErr`: what CompareTail said of it.
    int JudgeIdentity(int ownErr, const struct stat& own, int namedErr, const struct stat& named,
                      int tailErr, const std::string* written) const;
    // The one judge of what follows our whole lines in a file, by its size
    // or by its bytes: 0 if it is ours (see CheckIdentity), ARCHIVE_CHANGED
    // if another program added to it or cut it.
    int JudgeSize(off_t size, const std::string* written) const;
    int JudgeTail(const std::string& after, const std::string* written) const;
    // 0 if `file` ends with our last whole line where we left it, followed
    // by what JudgeTail takes for ours; ARCHIVE_REPLACED if our bytes are
    // not there (or, after a write, nothing follows them: the line went to
    // a file no longer under the name), ARCHIVE_CHANGED if others follow
    // them, or the errno of a read.
    int CompareTail(int file, const std::string* written) const;
    // The same, of the bytes read there.
    int JudgeFoundTail(const std::string& found, const std::string* written) const;
    // After a write or sync that failed with `err`.
    int FailedAppend(int err);
    // What the share answered after a write: its sync, and whether the
    // archive (CheckIdentity) and its lock file are still ours.
    struct AfterWrite {
        int sync = 0;
        int identity = 0;
        int lock = 0;
        ArchiveHolder taker;
    };
    AfterWrite AskAfterWrite(const std::string& line) const;
    AfterWrite AskGvfsAfterWrite(const std::string& line) const;
    // Opens gvfs's own file to write through, once it is known to be the
    // archive: 0, or why the FUSE folder is written through instead.
    int HoldGvfsFile();
    std::string LockPath() const;
    // After the line was written and synced: counts it, or finds why not.
    int Confirm(const std::string& line, const AfterWrite& answers);
    // Cuts the file back to the whole lines and syncs the cut; 0 or errno.
    int CutUnconfirmed();
    // Counts `line` as saved.
    void Commit(const std::string& line);
    // Reads `size` bytes of `file` from `at`, or as many as it has there;
    // 0 or errno.
    static int ReadAt(int file, off_t at, std::size_t size, std::string* bytes);
    // 0 if `file` holds our whole lines, then what JudgeTail takes for ours;
    // ARCHIVE_REPLACED if it does not hold our lines, ARCHIVE_CHANGED if
    // more follows them, or the errno of a failed read (or of the size
    // asked afresh after a read that ended short).
    int CompareWithOurLines(int file) const;
    // Whether the file `copy` in the folder holds our whole lines, as
    // CompareWithOurLines tells.
    bool HoldsOurLines(const std::string& copy) const;
    // What it means that the archive's name leads nowhere once the open file
    // was let go of: removed or moved (on a share's server, or by the FUSE
    // file system's own means), which this computer cannot tell apart.
    int NameGone() const { return share != ShareKind::Local ? ARCHIVE_GONE : ARCHIVE_DELETED; }
    int Reopen();
    int DropPartialTail();
    // Where the result of every check and failed call goes: a loss gives the
    // archive up, any other failure may have left the open file dead.
    int Settle(int err, const ArchiveHolder& takenBy = ArchiveHolder(),
               const std::string& written = std::string());
    // `written`: the line written just before the loss was found.
    int GiveUp(int what, const ArchiveHolder& takenBy, const std::string& written);
    // Copies the whole lines out beside the archive, from this computer's
    // copy where there is one: the server may no longer serve the file.
    void Rescue();
    void Release();

    time_t (*clock)(time_t*) = ::time;
    std::string copyFolder;
};
