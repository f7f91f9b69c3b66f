// Calls back from the window's own loop whenever a descriptor has something
// to read: the answers a share sends about a record, while the user types on.
#pragma once

#include <functional>
#include <memory>

class wxEventLoopSource;

class AnswerWatch {
public:
    // Watches `fd` until destroyed; `readable` runs in the loop's thread.
    AnswerWatch(int fd, std::function<void()> readable);
    ~AnswerWatch();
    AnswerWatch(const AnswerWatch&) = delete;
    AnswerWatch& operator=(const AnswerWatch&) = delete;

    int GetFd() const { return fd; }

private:
    class Handler;
    int fd = -1;
    std::unique_ptr<Handler> handler;
    wxEventLoopSource* source = nullptr;
};
