#include "file_io.h"

#include <cerrno>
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
        written += static_cast<std::size_t>(n);
    }
    return 0;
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
