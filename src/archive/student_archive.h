// The student record, the archive file and its line format. Nothing here
// knows about windows, so the file handling can be tested without a display.
#pragma once

#include "lock_file.h"
#include "share_kind.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

struct StudentRecord {
    std::string surname;
    std::string firstName;
    std::string schoolClass;
    std::string section;
    std::string birthDate;
};

// The record the form is copied into before each insert.
extern StudentRecord currentRecord;

extern const char* const ARCHIVE_FILE_NAME;

// One archive line: the five fields in record order, TAB-separated, ending in
// LF. Line breaks inside a field become a space so a record stays one line; a
// field holding a TAB, a double quote, a comma or a semicolon is quoted the way
// spreadsheets and Python's csv module (excel-tab) read it back. Plain fields
// stay plain, so cut -f and awk -F'\t' work on ordinary data.
std::string FormatRecordLine(const StudentRecord& record);

// Outcomes of the archive's own, beside errno values; negative so they never
// clash with one.
enum ArchiveError : int {
    // Someone else has the archive open (its lock file, or its fcntl lock on
    // this computer): see ArchiveStream::GetHolder.
    ARCHIVE_IN_USE = -1,
    // The file under the archive's name is no longer the one this stream
    // writes: see ArchiveLoss.
    ARCHIVE_DELETED = -2,  // removed, and no other name left
    ARCHIVE_MOVED = -3,    // still there, under another name
    ARCHIVE_REPLACED = -4, // another file now stands under the name
    ARCHIVE_CHANGED = -5,  // another program wrote to it
    // The system no longer knows the open file (ESTALE, or ENOENT for the
    // file itself): on a network share, removed on the server, most likely
    // from another computer.
    ARCHIVE_GONE = -6,
    // The lock file was removed, or another program's stands in its place
    // (LibreOffice opened the archive anyway): see ArchiveLoss::takenBy.
    ARCHIVE_TAKEN = -7,
    // A network share still shows a file under the name that cannot be
    // opened: its cache of a file removed on the server, for some seconds.
    ARCHIVE_NAME_STALE = -8,
};

inline bool IsArchiveLoss(int err) { return err <= ARCHIVE_DELETED && err >= ARCHIVE_TAKEN; }

// What became of an archive that was taken from under the stream.
struct ArchiveLoss {
    int what = 0; // one of the ARCHIVE_ values above, or 0
    // A copy of records that would have gone with a deleted or replaced file.
    std::string rescuedAs;
    int rescueError = 0;
    // Where a moved archive is now, once checked to be the archive.
    std::string movedTo;
    // Who took the lock file over, for ARCHIVE_TAKEN.
    ArchiveHolder takenBy;
};

// The archive file, opened for appending and locked against other Tabulos.
// Every append reaches the disk before it returns, and a failed append leaves
// only whole lines behind. All operations return 0, an errno value or an
// ArchiveError.
class ArchiveStream {
public:
    // Lost: the file was taken from under the stream; a new Open is needed.
    enum class State { Unopened, Open, Closed, Lost };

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
    // its permissions and group, never wider. `takeOver` is a lock file of
    // someone else's (GetHolder().lockText) that the user chose to replace;
    // a copy, since Open starts by forgetting the last holder.
    int Open(const std::string& name, std::string* keptAs = nullptr,
             std::string takeOver = std::string());
    int Append(const std::string& line);
    // First takes back an unconfirmed line (see HasPartialTail); if that
    // fails, the file is closed all the same and the line stays reported.
    int Close();

    // Whether the name still leads to this stream's file, as this stream left
    // it, and the lock file is still ours. On a loss the stream gives the
    // file up (State::Lost), first copying the records of a deleted or
    // replaced file to a new file beside it. After a failure that may have
    // left the open file dead (a share whose server restarted), the archive
    // is first opened again by its name, if it still holds exactly what this
    // stream wrote.
    int Check();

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
    // A failed append may have left some or all of its line after the last
    // whole one, and taking it back failed too; the next append, or Close,
    // removes it first. GetUnconfirmedLine is that line.
    bool HasPartialTail() const { return !unconfirmedLine.empty(); }
    const std::string& GetUnconfirmedLine() const { return unconfirmedLine; }
    // The last failure may have left the open file dead (a share whose
    // server went away): the next Check opens the archive again by its name.
    bool NeedsReopen() const { return handleSuspect; }

private:
    int OpenLocked(std::string& kept);
    int CheckIdentity() const;
    // 0 if `file` holds exactly what this stream wrote, ARCHIVE_REPLACED if
    // not, or the errno of a failed read.
    int CompareWithOurLines(int file) const;
    int Reopen();
    int DropPartialTail();
    // Marks the open file as possibly dead after a failure `err`; returns err.
    int Failed(int err);
    // `takenBy`: for ARCHIVE_TAKEN, who has the archive now.
    int GiveUp(int what, const ArchiveHolder& takenBy = ArchiveHolder());
    void Release();

    int fd = -1;
    int dirFd = -1; // the archive's folder, so a renamed folder does not matter
    std::string baseName;
    State state = State::Unopened;
    std::string path;
    off_t committedSize = 0; // length of the whole lines on disk
    // A failed write may have stored none, some or all of its bytes, whatever
    // the system answered (a network share can lose the answer): any length
    // from committedSize up to committedSize + unconfirmedLine.size() is ours.
    std::string unconfirmedLine;
    std::size_t records = 0;
    // Of the whole lines on disk, to know the file again by its bytes once
    // it has to be opened anew: a share's inode numbers are its own and need
    // not survive a reconnection.
    static constexpr std::uint64_t kHashStart = 14695981039346656037ull;
    std::uint64_t committedHash = kHashStart;
    bool handleSuspect = false;
    ShareKind share = ShareKind::Local;
    ArchiveLockFile lockFile;
    ArchiveHolder holder;
    ArchiveLoss loss;
};

extern ArchiveStream archiveStream;

// Picks the name an earlier archive is kept under: "<stem>-YYYYMMDD-HHMMSS<ext>"
// from the local time `when`, with "-2", "-3", ... for the attempt number.
std::string KeptArchiveName(const std::string& name, time_t when, int attempt);

// The name a rescued copy of an archive gets: "<stem>-recuperato-YYYYMMDD-HHMMSS<ext>".
std::string RescuedArchiveName(const std::string& name, time_t when, int attempt);

// The process-wide archive under ARCHIVE_FILE_NAME in the working directory.
int OpenArchive(std::string* keptAs = nullptr);
int AppendRecord();
int CloseArchive();
