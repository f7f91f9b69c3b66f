// The archive's own outcomes, beside errno values.
#pragma once

// Negative, so that they never clash with an errno value.
enum ArchiveError : int {
    // Someone else has the archive open (its lock file, or its fcntl lock on
    // this computer): see ArchiveStream::GetHolder.
    ARCHIVE_IN_USE = -1,
    // The file under the archive's name is no longer the one the stream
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

// The outcomes after which the archive is no longer ours to write.
inline bool IsArchiveLoss(int err) {
    switch (err) {
    case ARCHIVE_DELETED:
    case ARCHIVE_MOVED:
    case ARCHIVE_REPLACED:
    case ARCHIVE_CHANGED:
    case ARCHIVE_GONE:
    case ARCHIVE_TAKEN:
        return true;
    default:
        return false;
    }
}
