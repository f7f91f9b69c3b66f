#include "archive_file.h"

#include "archive_error.h"

#include <cerrno>
#include <fcntl.h>

int OpenFlagsToAppend() { return O_RDWR | O_APPEND; }

// An open-file-description lock, which the system drops when the process
// dies. It keeps out a second window on this computer; whether a share passes
// it on to its server depends on the share, so the lock file beside the
// archive keeps out other computers.
int LockArchive(int fd) {
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0)
        return 0;
    if (errno == EAGAIN || errno == EACCES)
        return ARCHIVE_IN_USE;
    // A file system without locks still takes records; it only cannot keep
    // a second window out.
    if (errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOSYS)
        return 0;
    return errno;
}

// FNV-1a, 64 bits: enough to know our own lines again, cheap per insert.
std::uint64_t HashLines(std::uint64_t hash, const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= static_cast<unsigned char>(data[i]);
        hash *= 1099511628211ull;
    }
    return hash;
}

std::string DirectoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}
