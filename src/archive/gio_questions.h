// The questions an insert asks after its write, put to GIO on the location a
// file of gvfs' FUSE folder stands for (smb://...), rather than to the FUSE
// folder itself. gvfsd-fuse keeps one stream per name and closes it when any
// descriptor of that name is closed: a fresh open of the archive there would
// make the next write open the file on the server again, several round trips.
// GIO asks the server the same things without touching that stream.
#pragma once

#include "concurrent_append.h"

#include <memory>
#include <string>

class GioQuestions {
public:
    GioQuestions();
    GioQuestions(const GioQuestions&) = delete;
    GioQuestions& operator=(const GioQuestions&) = delete;
    ~GioQuestions();

    // Asks whether `archivePath` is there and what it is, and reads
    // `lockPath`, if there is one (empty: none). False, with nothing sent,
    // where GIO would not ask a gvfs daemon (no gvfs in this session, or a
    // folder that is not one of its FUSE folder's): the caller asks another
    // way. The answers come in Answers as ConcurrentAppend's do; `named` has
    // only a type and a size. They come through the thread's main loop (the
    // window's), which gvfs' client needs for them.
    bool Start(const std::string& archivePath, const std::string& lockPath);
    // Whether Start would ask a gvfs daemon about `path`.
    static bool Reaches(const std::string& path);
    // Whether every answer is in. Waiting for them runs no loop: the
    // questions still out are asked again, and answered, on the spot.
    bool Advance(bool wait);
    bool InFlight() const;
    const AppendAnswers& Answers() const;
    // Readable once every answer is in; -1 if there is none.
    int AnswerFd() const;

    struct Shared; // what the answers come back to, also after this is gone

private:
    std::shared_ptr<Shared> shared;
};
