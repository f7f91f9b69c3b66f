// Small file-system helpers that the archive and its lock file share.
#pragma once

#include <cstddef>
#include <ctime>

// Writes all of `data`, going on after short writes; 0 or errno.
int WriteAll(int fd, const char* data, std::size_t size);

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
