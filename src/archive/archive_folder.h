// What the archive does in its folder besides writing: renaming an earlier
// archive aside without replacing anything, copying records out to a rescue
// file, and making such changes survive a crash.
#pragma once

#include <ctime>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

// Makes a rename or a new file in the folder survive a crash; 0 or errno.
int SyncDirectory(int dirFd);

// Moves `from` to `to` in `dirFd` unless `to` exists; 0 or errno (EEXIST).
int RenameNoReplace(int dirFd, const std::string& from, const std::string& to);

// The name an earlier archive is kept under: "<stem>-YYYYMMDD-HHMMSS<ext>"
// from the local time `when`, with "-2", "-3", ... for the attempt number.
std::string KeptArchiveName(const std::string& name, time_t when, int attempt);

// Renames the archive `name` aside to a free name dated `when`, which goes
// to *keptAs; 0 or errno.
int KeepEarlierArchive(int dirFd, const std::string& name, time_t when, std::string* keptAs);

// Gives `fd` the permissions and group of `like`, never wider: where the
// group cannot be set, the group gets no rights.
void MatchPermissions(int fd, const struct stat& like);

// Creates a new file for its owner alone in `dirFd`, named as `name` with
// `infix` and the local time `when` ("<stem><infix>-YYYYMMDD-HHMMSS<ext>", then
// "-2", ...); its name goes to *created. Returns the descriptor, opened with
// `flags`, or -1 with errno set.
int CreateDatedFile(int dirFd, const std::string& name, const char* infix, time_t when, int flags,
                    std::string* created);

// Copies the first `size` bytes of `fd` to a new, synced file beside the
// archive `name`, "<stem>-recuperato-YYYYMMDD-HHMMSS<ext>", with the
// permissions of `like` (or of `fd`, for -1); its name goes to *copy only
// once the copy is whole.
int CopyToRescueFile(int fd, off_t size, int like, int dirFd, const std::string& name,
                     std::string* copy);
