#include "file_io.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int WriteAll(int fd, const char* data, std::size_t size) {
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, data + written, size - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return EIO;
        written += static_cast<std::size_t>(n);
    }
    return 0;
}

int ReadSmallFile(int dirFd, const std::string& name, std::string* text) {
    const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    text->clear();
    char buffer[1024];
    int err = 0;
    bool sizeAsked = false;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err = errno;
            break;
        }
        if (n == 0) {
            // Empty, as far as the client knows: gvfs, its server just back,
            // may still be held to a size of 0 it made up while the server was
            // away, and our own lock file would read as nobody's. The server
            // is asked once; a FIFO or a file truly empty stays "".
            off_t size = 0;
            if (!text->empty() || sizeAsked || AskSizeAfresh(fd, &size) != 0 || size == 0)
                break;
            sizeAsked = true;
            continue;
        }
        text->append(buffer, static_cast<std::size_t>(n));
        if (text->size() > kSmallFileBytes)
            break;
    }
    ::close(fd);
    return err;
}

int AskSizeAfresh(int fd, off_t* size) {
    struct statx st = {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, &st) != 0)
        return errno;
    *size = static_cast<off_t>(st.stx_size);
    return 0;
}

int OpenRegularFile(int dirFd, const std::string& name, int flags) {
    const int fd = ::openat(dirFd, name.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st = {};
    int err = 0;
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = S_ISDIR(st.st_mode) ? EISDIR : EEXIST;
    // A regular file ignores O_NONBLOCK, but a share may not: take it back.
    else if (!(flags & O_NONBLOCK) && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        err = errno;
    if (err == 0)
        return fd;
    ::close(fd);
    errno = err;
    return -1;
}

bool IsNetworkError(int err) {
    switch (err) {
    case ENOTCONN:
    case ETIMEDOUT:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENETDOWN:
    case ENETUNREACH:
    case ECONNRESET:
    case ECONNABORTED:
        return true;
    default:
        return false;
    }
}

bool IsDeadHandleError(int err) {
    switch (err) {
    case EIO:
    case EINVAL:
    case EBADF:
    case ENXIO:
    case ENODEV:
    case EPIPE:
    case ESHUTDOWN:
        return true;
    default:
        return IsNetworkError(err);
    }
}
