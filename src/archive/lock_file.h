// The lock file beside the archive, in the form LibreOffice writes and reads
// (".~lock.archivio.txt#"). A file, unlike an fcntl lock, reaches the server of
// every network share, so it keeps a second computer out; it also tells a
// person who has the archive open, on which computer and since when.
#pragma once

#include "share_kind.h"

#include <ctime>
#include <string>
#include <utility>

// One line: "Name,SysUser,Host,DD.MM.YYYY HH:MM,ProfileURL;", where a comma,
// a semicolon or a backslash inside a field is escaped with a backslash.
struct LockFileEntry {
    std::string name; // the person's full name; LibreOffice may leave it empty
    std::string account;
    std::string host;
    std::string since;
    std::string profileUrl;
};

std::string FormatLockEntry(const LockFileEntry& entry);
// False for anything but one whole entry (an empty or half-written file).
bool ParseLockEntry(const std::string& text, LockFileEntry* entry);

// What Tabulo writes: the user's full name (or account) marked as Tabulo's,
// the account, this computer's name and `when`. The profile field names this
// process (lock_process.h), in a form LibreOffice never takes for its own
// profile, so that it never takes the entry for a stale one of its own; it
// stays empty where the system does not tell the process's machine id.
LockFileEntry OwnLockEntry(time_t when);
bool IsTabuloEntry(const LockFileEntry& entry);
// The person an entry names: its name without Tabulo's mark.
std::string PersonName(const LockFileEntry& entry);
std::string ThisComputer();

// ".~lock.<name>#", as LibreOffice names it.
std::string LockFileName(const std::string& archiveName);

// Who else has the archive, as far as the system lets us know.
struct ArchiveHolder {
    enum class Kind {
        None,        // nobody (or the lock file was simply removed)
        Tabulo,      // a Tabulo, by its lock file or its fcntl lock
        LibreOffice, // a lock file that is not Tabulo's
        Program,     // another program's fcntl lock: see `program`
        Unknown,     // a lock file that cannot be read as an entry
    };
    Kind kind = Kind::None;
    LockFileEntry entry; // from the lock file, when there is one
    // The lock names this computer: by its machine id and host name (a
    // Tabulo's, with a process this one can look at), or by its host name
    // (LibreOffice, an older Tabulo); an fcntl lock is always of this one.
    bool thisComputer = false;
    std::string program; // the command name of the process holding a classic lock
    long pid = 0;
    std::string lockText; // the lock file as read: it is taken over only if unchanged
};

// The lock file of one archive, while this program holds it. Its entry names
// this process, which tells the windows of this computer a live Tabulo's lock
// file from one a killed Tabulo left behind, through any mount of the folder.
// For as long as it is ours it is also held open with a lock on it, which is
// what older Tabulos of this computer look at instead.
class ArchiveLockFile {
public:
    ArchiveLockFile() = default;
    ArchiveLockFile(const ArchiveLockFile&) = delete;
    ArchiveLockFile& operator=(const ArchiveLockFile&) = delete;
    // Moves with the stream that owns the folder's descriptor.
    ArchiveLockFile(ArchiveLockFile&& other) noexcept { *this = std::move(other); }
    ArchiveLockFile& operator=(ArchiveLockFile&& other) noexcept;
    ~ArchiveLockFile();

    // Creates the lock file exclusively in `dirFd`. Someone else's lock file
    // is left alone (ARCHIVE_IN_USE, with *holder filled in) unless it is
    // stale (it names this computer and a process of it that is gone, or for
    // an older entry that names only the host, nothing here has the archive)
    // or it still reads exactly `takeOver`, which the user chose to take over.
    int Acquire(int dirFd, const std::string& archiveName, const std::string& takeOver,
                ShareKind share, ArchiveHolder* holder);
    // 0 while the lock file is still the one we wrote; ARCHIVE_TAKEN, with
    // *holder, when it was removed or someone else's stands there now.
    int Check(ArchiveHolder* holder) const;
    // The same verdict on the lock file as read elsewhere: `readErr` of
    // reading it afresh by name, and what it held.
    int Judge(int readErr, const std::string& found, ArchiveHolder* holder) const;
    // The lock file's name while it is ours, or "" when there is none.
    std::string HeldName() const { return dirFd >= 0 ? fileName : std::string(); }
    // Removes the lock file if it is still ours, and forgets it either way;
    // the error of a removal that failed (a share that does not answer), or
    // 0, also when the lock file is someone else's by now.
    int Release();
    // The archive's folder was opened anew (a share that came back): the lock
    // file is held open there, the old descriptor may be dead.
    void Renew(int dir);

private:
    int dirFd = -1;  // not owned: the archive's folder
    int heldFd = -1; // our lock file, open with a lock on it
    ShareKind share = ShareKind::Local;
    std::string fileName;
    std::string text; // what we wrote
};

// Whether a process holds an fcntl lock on `name` in `dirFd`; fills *holder
// with what the lock tells of it (a classic lock names its process, an
// open-file-description lock, as Tabulo takes, does not).
bool FindFcntlHolder(int dirFd, const std::string& name, ArchiveHolder* holder);
// The same, for an open file.
bool FindFcntlHolder(int fd, ArchiveHolder* holder);
