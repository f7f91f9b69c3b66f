#include "concurrent_append.h"

#include "file_io.h"

#include <cerrno>
#include <fcntl.h>
#include <liburing.h>
#include <sys/eventfd.h>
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

void ToStat(const struct statx& from, struct stat* to) {
    *to = {};
    to->st_dev = makedev(from.stx_dev_major, from.stx_dev_minor);
    to->st_ino = from.stx_ino;
    to->st_mode = from.stx_mode;
    to->st_nlink = from.stx_nlink;
    to->st_size = static_cast<off_t>(from.stx_size);
}

} // namespace

// Made once, with the buffers the answers come into: nothing to allocate on
// each insert. What one exchange sends must outlive the call that started
// it, so it is kept here too.
struct ConcurrentAppend::Ring {
    io_uring ring = {};
    int answerFd = -1; // signalled by the kernel at each answer
    char lockBuffer[kSmallFileBytes] = {};
    struct statx named = {};
    AppendAnswers answers;
    std::string line;
    int fd = -1;
    int dirFd = -1;
    std::string name;
    bool openName = true;
    std::string lockName;
    bool remote = false;
    int probe = -1;
    int lock = -1;
    int pending = 0;
    // With the questions one after the other, those not yet asked.
    bool nameToAsk = false;
    bool lockToAsk = false;

    io_uring_sqe* Add(Request what) {
        io_uring_sqe* sqe = io_uring_get_sqe(&ring);
        return sqe ? Prepared(sqe, what) : nullptr;
    }
    io_uring_sqe* Prepared(io_uring_sqe* sqe, Request what);
    void AskName();
    void AskLock();
    // After every question of the name is answered: the next one, if they
    // go one at a time.
    void NextQuestion();
    void Take(Request what, int res);
    void Fail(int err);
};

io_uring_sqe* ConcurrentAppend::Ring::Prepared(io_uring_sqe* sqe, Request what) {
    switch (what) {
    case kWrite:
        // An O_APPEND file appends wherever the offset says.
        io_uring_prep_write(sqe, fd, line.data(), static_cast<unsigned>(line.size()),
                            static_cast<__u64>(-1));
        break;
    case kSync:
        io_uring_prep_fsync(sqe, fd, IORING_FSYNC_DATASYNC);
        break;
    case kOpenName:
        io_uring_prep_openat(sqe, dirFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                             0);
        break;
    case kNameStat:
        io_uring_prep_statx(sqe, probe, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &named);
        break;
    case kCloseName:
        io_uring_prep_close(sqe, probe);
        break;
    case kLookUpName:
        io_uring_prep_statx(sqe, dirFd, name.c_str(), 0, STATX_BASIC_STATS, &named);
        break;
    case kOpenLock:
        io_uring_prep_openat(sqe, dirFd, lockName.c_str(),
                             O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0);
        break;
    case kReadLock:
        io_uring_prep_read(sqe, lock, lockBuffer, sizeof lockBuffer, 0);
        break;
    case kCloseLock:
        io_uring_prep_close(sqe, lock);
        break;
    }
    // Each request goes to the kernel's own workers: a FUSE share ignores
    // "do not block" and would hold the submission, and every request
    // after it, for the whole round trip.
    if (remote)
        sqe->flags |= IOSQE_ASYNC;
    io_uring_sqe_set_data64(sqe, what);
    ++pending;
    return sqe;
}

void ConcurrentAppend::Ring::AskName() {
    nameToAsk = false;
    Add(openName ? kOpenName : kLookUpName);
}

void ConcurrentAppend::Ring::AskLock() {
    lockToAsk = false;
    Add(kOpenLock);
}

void ConcurrentAppend::Ring::NextQuestion() {
    if (nameToAsk)
        AskName();
    else if (lockToAsk)
        AskLock();
}

void ConcurrentAppend::Ring::Take(Request what, int res) {
    --pending;
    const int err = res < 0 ? -res : 0;
    switch (what) {
    case kWrite:
        answers.writeErr = err;
        answers.written = res > 0 ? static_cast<std::size_t>(res) : 0;
        // Nothing stored and nothing said: a failure all the same.
        if (res == 0 && !line.empty())
            answers.writeErr = EIO;
        break;
    case kSync:
        // Cancelled when the write failed or fell short.
        answers.synced = res == 0;
        if (err != 0 && err != ECANCELED && answers.writeErr == 0)
            answers.writeErr = err;
        break;
    case kOpenName:
        answers.namedErr = err;
        if (res >= 0) {
            probe = res;
            Add(kNameStat);
        } else {
            NextQuestion();
        }
        break;
    case kNameStat:
        answers.namedErr = err;
        ToStat(named, &answers.named);
        Add(kCloseName);
        break;
    case kLookUpName:
        answers.namedErr = err;
        ToStat(named, &answers.named);
        NextQuestion();
        break;
    case kOpenLock:
        answers.lockErr = err;
        if (res >= 0) {
            lock = res;
            Add(kReadLock);
        }
        break;
    case kReadLock:
        answers.lockErr = err;
        if (res > 0)
            answers.lockText.assign(lockBuffer, static_cast<std::size_t>(res));
        Add(kCloseLock);
        break;
    case kCloseName:
        probe = -1;
        NextQuestion();
        break;
    case kCloseLock:
        lock = -1;
        break;
    }
}

void ConcurrentAppend::Ring::Fail(int err) {
    // Nothing more can be known of what is in flight: every answer is an
    // error, and the ring is not used again.
    answers.writeErr = answers.namedErr = answers.lockErr = err;
    nameToAsk = lockToAsk = false;
    pending = 0;
    if (probe >= 0)
        ::close(probe);
    if (lock >= 0)
        ::close(lock);
    probe = lock = -1;
}

ConcurrentAppend::ConcurrentAppend() = default;

ConcurrentAppend::~ConcurrentAppend() {
    if (!ring)
        return;
    // An exchange left half-way still has buffers of ours in the kernel.
    if (ring->pending > 0)
        Advance(true);
    io_uring_queue_exit(&ring->ring);
    if (ring->answerFd >= 0)
        ::close(ring->answerFd);
}

bool ConcurrentAppend::Available() {
    if (!ring && !unavailable) {
        auto made = std::make_unique<Ring>();
        if (io_uring_queue_init(16, &made->ring, 0) != 0) {
            unavailable = true;
            return false;
        }
        made->answerFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (made->answerFd >= 0 && io_uring_register_eventfd(&made->ring, made->answerFd) != 0) {
            ::close(made->answerFd);
            made->answerFd = -1;
        }
        ring = std::move(made);
    }
    return !unavailable;
}

bool ConcurrentAppend::Ready(int dirFd, const std::string& name, bool openName,
                             const std::string& lockName, bool remote) {
    if (!Available() || InFlight())
        return false;
    Ring& r = *ring;
    r.answers = AppendAnswers();
    r.named = {};
    r.fd = -1;
    r.dirFd = dirFd;
    r.name = name;
    r.openName = openName;
    r.lockName = lockName;
    r.remote = remote;
    r.nameToAsk = false;
    r.lockToAsk = false;
    return true;
}

void ConcurrentAppend::Submit() {
    const int submitted = io_uring_submit(&ring->ring);
    if (submitted < 0) {
        ring->Fail(-submitted);
        unavailable = true;
    }
}

bool ConcurrentAppend::Start(int fd, const std::string& line, int dirFd, const std::string& name,
                             bool openName, const std::string& lockName, bool remote) {
    if (!Ready(dirFd, name, openName, lockName, remote))
        return false;
    Ring& r = *ring;
    r.fd = fd;
    r.line = line;
    r.AskName();
    if (!lockName.empty())
        r.AskLock();
    // The sync follows the write in the kernel, with no wait here between.
    r.Add(kWrite)->flags |= IOSQE_IO_LINK;
    r.Add(kSync);
    Submit();
    return true;
}

bool ConcurrentAppend::StartQuestions(int dirFd, const std::string& name, bool openName,
                                      const std::string& lockName, bool remote) {
    if (!Ready(dirFd, name, openName, lockName, remote))
        return false;
    ring->lockToAsk = !lockName.empty();
    ring->AskName();
    Submit();
    return true;
}

bool ConcurrentAppend::Advance(bool wait) {
    if (!ring)
        return true;
    Ring& r = *ring;
    // Each answer taken in while waiting signalled it too: drained even when
    // nothing is in flight any more, or a loop watching it would never rest.
    if (r.answerFd >= 0) {
        eventfd_t count = 0;
        eventfd_read(r.answerFd, &count);
    }
    while (r.pending > 0) {
        io_uring_cqe* cqe = nullptr;
        const int got = wait ? io_uring_wait_cqe(&r.ring, &cqe) : io_uring_peek_cqe(&r.ring, &cqe);
        if (got == -EAGAIN && !wait)
            return false;
        if (got == -EINTR)
            continue;
        if (got < 0) {
            r.Fail(-got);
            unavailable = true;
            break;
        }
        const auto what = static_cast<Request>(io_uring_cqe_get_data64(cqe));
        const int res = cqe->res;
        io_uring_cqe_seen(&r.ring, cqe);
        r.Take(what, res);
        Submit();
    }
    return true;
}

bool ConcurrentAppend::InFlight() const { return ring && ring->pending > 0; }

const AppendAnswers& ConcurrentAppend::Answers() const {
    static const AppendAnswers none;
    return ring ? ring->answers : none;
}

int ConcurrentAppend::AnswerFd() const { return ring ? ring->answerFd : -1; }
