#include "concurrent_append.h"

#include <cerrno>
#include <fcntl.h>
#include <liburing.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// What each request is, carried in its user data.
enum Request : unsigned long {
    kWrite = 1,
    kSync,
    kOpenName,
    kNameStat,
    kCloseName,
    kLookUpName,
    kOpenLock,
    kReadLock,
    kCloseLock,
};

// A lock entry is one short line; anything this long is not one.
constexpr unsigned kLockBytes = 64 * 1024;

void ToStat(const struct statx& from, struct stat* to) {
    *to = {};
    to->st_dev = makedev(from.stx_dev_major, from.stx_dev_minor);
    to->st_ino = from.stx_ino;
    to->st_mode = from.stx_mode;
    to->st_nlink = from.stx_nlink;
    to->st_size = static_cast<off_t>(from.stx_size);
}

} // namespace

// Made once, with the buffer the lock file is read into: nothing to
// allocate on each insert.
struct ConcurrentAppend::Ring {
    io_uring ring = {};
    char lockBuffer[kLockBytes] = {};
};

ConcurrentAppend::ConcurrentAppend() = default;

ConcurrentAppend::~ConcurrentAppend() {
    if (ring)
        io_uring_queue_exit(&ring->ring);
}

bool ConcurrentAppend::Run(int fd, const std::string& line, int dirFd, const std::string& name,
                           bool openName, const std::string& lockName, bool remote,
                           AppendAnswers* answers) {
    if (unavailable)
        return false;
    if (!ring) {
        auto made = std::make_unique<Ring>();
        if (io_uring_queue_init(16, &made->ring, 0) != 0) {
            unavailable = true;
            return false;
        }
        ring = std::move(made);
    }
    io_uring* const r = &ring->ring;
    *answers = AppendAnswers();
    struct statx named = {};
    char* const lockBuffer = ring->lockBuffer;
    int probe = -1;
    int lock = -1;
    int pending = 0;
    // Each request goes to the kernel's own workers: a FUSE share ignores
    // "do not block" and would hold the submission, and every request
    // after it, for the whole round trip.
    const auto add = [&](Request what, auto prepare) {
        io_uring_sqe* sqe = io_uring_get_sqe(r);
        prepare(sqe);
        if (remote)
            sqe->flags |= IOSQE_ASYNC;
        io_uring_sqe_set_data64(sqe, what);
        ++pending;
        return sqe;
    };

    if (openName)
        add(kOpenName, [&](io_uring_sqe* sqe) {
            io_uring_prep_openat(sqe, dirFd, name.c_str(),
                                 O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
        });
    else
        add(kLookUpName, [&](io_uring_sqe* sqe) {
            io_uring_prep_statx(sqe, dirFd, name.c_str(), 0, STATX_BASIC_STATS, &named);
        });
    if (!lockName.empty())
        add(kOpenLock, [&](io_uring_sqe* sqe) {
            io_uring_prep_openat(sqe, dirFd, lockName.c_str(),
                                 O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0);
        });
    // The sync follows the write in the kernel, with no wait here between.
    // An O_APPEND file appends wherever the offset says.
    add(kWrite, [&](io_uring_sqe* sqe) {
        io_uring_prep_write(sqe, fd, line.data(), static_cast<unsigned>(line.size()),
                            static_cast<__u64>(-1));
    })->flags |= IOSQE_IO_LINK;
    add(kSync, [&](io_uring_sqe* sqe) { io_uring_prep_fsync(sqe, fd, IORING_FSYNC_DATASYNC); });

    int submitted = io_uring_submit(r);
    while (pending > 0) {
        io_uring_cqe* cqe = nullptr;
        const int waited = submitted < 0 ? submitted : io_uring_wait_cqe(r, &cqe);
        if (waited == -EINTR)
            continue;
        if (waited < 0) {
            // The ring itself failed: nothing more can be known of what is in
            // flight, so it is not used again; every answer is an error.
            answers->writeErr = answers->namedErr = answers->lockErr = -waited;
            unavailable = true;
            if (probe >= 0)
                ::close(probe);
            if (lock >= 0)
                ::close(lock);
            return true;
        }
        const auto what = static_cast<Request>(io_uring_cqe_get_data64(cqe));
        const int res = cqe->res;
        io_uring_cqe_seen(r, cqe);
        --pending;
        const int err = res < 0 ? -res : 0;
        switch (what) {
        case kWrite:
            answers->writeErr = err;
            answers->written = res > 0 ? static_cast<std::size_t>(res) : 0;
            // Nothing stored and nothing said: a failure all the same.
            if (res == 0 && !line.empty())
                answers->writeErr = EIO;
            break;
        case kSync:
            // Cancelled when the write failed or fell short.
            answers->synced = res == 0;
            if (err != 0 && err != ECANCELED && answers->writeErr == 0)
                answers->writeErr = err;
            break;
        case kOpenName:
            answers->namedErr = err;
            if (res >= 0) {
                probe = res;
                add(kNameStat, [&](io_uring_sqe* sqe) {
                    io_uring_prep_statx(sqe, probe, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &named);
                });
            }
            break;
        case kNameStat:
            answers->namedErr = err;
            ToStat(named, &answers->named);
            add(kCloseName, [&](io_uring_sqe* sqe) { io_uring_prep_close(sqe, probe); });
            break;
        case kLookUpName:
            answers->namedErr = err;
            ToStat(named, &answers->named);
            break;
        case kOpenLock:
            answers->lockErr = err;
            if (res >= 0) {
                lock = res;
                add(kReadLock, [&](io_uring_sqe* sqe) {
                    io_uring_prep_read(sqe, lock, lockBuffer, kLockBytes, 0);
                });
            }
            break;
        case kReadLock:
            answers->lockErr = err;
            if (res > 0)
                answers->lockText.assign(lockBuffer, static_cast<std::size_t>(res));
            add(kCloseLock, [&](io_uring_sqe* sqe) { io_uring_prep_close(sqe, lock); });
            break;
        case kCloseName:
            probe = -1;
            break;
        case kCloseLock:
            lock = -1;
            break;
        }
        submitted = io_uring_submit(r);
    }
    return true;
}
