// Small file-system helpers that the archive and its lock file share.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <sys/types.h>

// Writes all of `data`, going on after short writes; 0 or errno. A write
// that stores nothing and reports no error (a FUSE server that has stopped
// storing) is a failure too, EIO: trying again would never end.
int WriteAll(int fd, const char* data, std::size_t size);

// How much of a lock file is read, however it is read: a lock entry is one
// short line, and anything this long is not one.
constexpr std::size_t kSmallFileBytes = 64 * 1024;

// Reads a small file whole (at most some kSmallFileBytes); 0 or errno. It
// never blocks on a FIFO.
int ReadSmallFile(int dirFd, const std::string& name, std::string* text);

// The open file's size as its server has it now, asked past the client's
// cache; 0 or errno. gvfs answers a stat with a size of 0 while its server
// is away, and the kernel then reads the file no further than that for as
// long as it trusts the answer (a second).
int AskSizeAfresh(int fd, off_t* size);

// Opens `name` in `dirFd` with `flags` (no O_CREAT) only if it is a regular file: it is
// opened first, without blocking, and then the open file is looked at, so
// nothing put under the name in between (a FIFO would block the window
// forever) is used. Returns the descriptor, or -1 with errno set: EISDIR for
// a folder, EEXIST for any other special file.
int OpenRegularFile(int dirFd, const std::string& name, int flags);

// Runs `op` (returning 0 or errno) again after a pause of 100 ms while
// `again(err)` holds, at most `pauses` times: for what a share refuses only
// for a moment, such as Samba a file its client has not let go of yet.
template <class Op, class Again> int RetriedAfterPauses(int pauses, Again again, Op op) {
    int err = op();
    for (int pause = 0; err != 0 && again(err) && pause < pauses; ++pause) {
        const struct timespec wait = {0, 100 * 1000 * 1000};
        nanosleep(&wait, nullptr);
        err = op();
    }
    return err;
}

// A shared folder (NFS, SMB, sshfs) whose server or network is down: trying
// again once it is back is all it takes.
bool IsNetworkError(int err);

// Failures after which the open file may be dead for good while its name
// works again: a share whose server or connection went away and came back
// answers the old handle with EIO (sshfs), EINVAL (gvfs), a network error or
// the like.
bool IsDeadHandleError(int err);
