// The append of a line sent together with the questions that tell whether
// the archive's name and lock file are still ours. On a network share each
// question is a round trip to the server; in flight at once, from this one
// thread (io_uring), they cost about what the write and its sync cost alone.
// Where the server answers one request at a time, the questions can follow
// a write made already, one after the other, their answers taken in later.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <sys/stat.h>

// What came back. An errno of 0 means the call worked.
struct AppendAnswers {
    int writeErr = 0; // of the write, or of its sync
    std::size_t written = 0;
    bool synced = false;
    int namedErr = 0; // the name opened afresh (or looked up) and its stat
    struct stat named = {};
    int lockErr = 0; // the lock file, read afresh
    std::string lockText;
};

class ConcurrentAppend {
public:
    ConcurrentAppend();
    ConcurrentAppend(const ConcurrentAppend&) = delete;
    ConcurrentAppend& operator=(const ConcurrentAppend&) = delete;
    ~ConcurrentAppend();

    // Sends the append of `line` to `fd` and its sync, while `name` in
    // `dirFd` is opened afresh and looked at (only looked up when `openName`
    // is false) and the lock file `lockName` is read, if there is one
    // (empty: none). False, with nothing done, where the system offers no
    // io_uring (an old kernel, or one that has it switched off; the caller
    // asks one at a time) or while an exchange is in flight. `remote`: each
    // call may be a round trip, so each goes to the kernel's workers at
    // once; on a local disk the kernel answers most of them on the spot,
    // which costs less. Advance takes in what has come back, waiting for all
    // of it when `wait`; true once every answer is in. Answers holds what
    // came back so far.
    bool Start(int fd, const std::string& line, int dirFd, const std::string& name, bool openName,
               const std::string& lockName, bool remote);
    // Only the questions, one after the other, for a line written already:
    // a server that serves one request at a time gains nothing from more in
    // flight, and gvfs refuses a fresh open that comes while a write is on
    // its way. The write's answers stay empty.
    bool StartQuestions(int dirFd, const std::string& name, bool openName,
                        const std::string& lockName, bool remote);
    bool Advance(bool wait);
    // Whether Start can be used here: the system offers io_uring.
    bool Available();
    bool InFlight() const;
    const AppendAnswers& Answers() const;
    // Readable whenever an answer has come back, for a loop that waits on
    // other things too; -1 if there is none.
    int AnswerFd() const;

private:
    // Makes the ring at the first use, and readies it for an exchange.
    bool Ready(int dirFd, const std::string& name, bool openName, const std::string& lockName,
               bool remote);
    void Submit();

    struct Ring;
    std::unique_ptr<Ring> ring; // made at the first Start
    bool unavailable = false;
};
