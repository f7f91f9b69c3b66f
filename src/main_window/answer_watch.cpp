#include "answer_watch.h"

#include <wx/evtloop.h>
#include <wx/evtloopsrc.h>

class AnswerWatch::Handler : public wxEventLoopSourceHandler {
public:
    explicit Handler(std::function<void()> readable) : readable(std::move(readable)) {}
    void OnReadWaiting() override { readable(); }
    void OnWriteWaiting() override {}
    void OnExceptionWaiting() override {}

private:
    std::function<void()> readable;
};

AnswerWatch::AnswerWatch(int fd, std::function<void()> readable)
    : fd(fd), handler(std::make_unique<Handler>(std::move(readable))) {
    // Every loop of the program's one thread watches it, a box's too.
    // Without it the answers are taken in when the next key or command asks
    // for them.
    if (fd >= 0)
        source = wxEventLoopBase::AddSourceForFD(fd, handler.get(), wxEVENT_SOURCE_INPUT);
}

AnswerWatch::~AnswerWatch() { delete source; }
