// What the archive stream's parts share of the archive file: how it is
// opened and locked, and how it is known again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/stat.h>

// The archive is only ever appended to.
int OpenFlagsToAppend();

// Takes the archive's lock: 0, ARCHIVE_IN_USE or errno.
int LockArchive(int fd);

// The hash of the lines, to know the file again by its bytes; extended a
// line at a time from kLinesHashStart.
constexpr std::uint64_t kLinesHashStart = 14695981039346656037ull;
std::uint64_t HashLines(std::uint64_t hash, const char* data, std::size_t size);

// The open file itself is unknown to the system: NFS says ESTALE once the
// server has removed it; FUSE shares (sshfs) find no path for it, ENOENT.
inline bool OpenFileGone(int err) { return err == ESTALE || err == ENOENT; }

inline bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The folder part of `path`: "." for a bare name.
std::string DirectoryOf(const std::string& path);
