#include "archive_folder.h"

#include "file_io.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::string DatedName(const std::string& name, const char* infix, time_t when, int attempt) {
    std::string base = name.substr(name.rfind('/') + 1);
    std::string ext;
    const auto dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        ext = base.substr(dot);
        base.erase(dot);
    }
    struct tm local = {};
    localtime_r(&when, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "-%Y%m%d-%H%M%S", &local);
    base += infix;
    base += stamp;
    if (attempt > 1)
        base += "-" + std::to_string(attempt);
    return base + ext;
}

// Tries `use` on dated names for `name` until one is free (`use` returns
// anything but EEXIST); that name goes to *chosen only when `use` succeeds.
template <class Use>
int WithFreeDatedName(const std::string& name, const char* infix, time_t now, std::string* chosen,
                      Use use) {
    for (int attempt = 1; attempt < 10000; ++attempt) {
        const std::string candidate = DatedName(name, infix, now, attempt);
        const int err = use(candidate);
        if (err == EEXIST)
            continue;
        if (err == 0)
            *chosen = candidate;
        return err;
    }
    return EEXIST;
}

} // namespace

int SyncDirectory(int dirFd) {
    if (::fsync(dirFd) == 0)
        return 0;
    // File systems that cannot sync a folder say so, and keep their entries
    // by other means.
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF)
        return 0;
    return errno;
}

int RenameNoReplace(int dirFd, const std::string& from, const std::string& to) {
    if (::renameat2(dirFd, from.c_str(), dirFd, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return errno;
    // File systems without RENAME_NOREPLACE: link() refuses to replace too.
    if (::linkat(dirFd, from.c_str(), dirFd, to.c_str(), 0) == 0) {
        if (::unlinkat(dirFd, from.c_str(), 0) == 0)
            return 0;
        // Not one file under two names: take the new name back.
        const int err = errno;
        ::unlinkat(dirFd, to.c_str(), 0);
        return err;
    }
    if (errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP && errno != EMLINK)
        return errno;
    // Neither: a plain rename to a name found free just before. Only the
    // holder of the archive's lock file renames in the folder, and the names
    // carry the second, so nothing else can take it in between short of a
    // program that picks our names on purpose.
    struct stat st = {};
    if (::fstatat(dirFd, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    if (errno != ENOENT)
        return errno;
    return ::renameat(dirFd, from.c_str(), dirFd, to.c_str()) == 0 ? 0 : errno;
}

std::string KeptArchiveName(const std::string& name, time_t when, int attempt) {
    return DatedName(name, "", when, attempt);
}

int KeepEarlierArchive(int dirFd, const std::string& name, time_t when, std::string* keptAs) {
    // A share may still have the file open for a moment after we closed it (a
    // FUSE client lets go of it after close() returns), and Samba refuses to
    // rename an open file: EBUSY is retried for a while.
    return WithFreeDatedName(name, "", when, keptAs, [&](const std::string& candidate) {
        return RetriedAfterPauses(
            30, [](int err) { return err == EBUSY; },
            [&] { return RenameNoReplace(dirFd, name, candidate); });
    });
}

// The archive holds minors' personal data: a file that takes the place of
// another, or copies it, is readable by no one the other was not. It is
// created for its owner alone and then given `like`'s permissions and group.
// A file system without permissions (a FAT stick) refuses the change, which
// leaves it no wider than before.
void MatchPermissions(int fd, const struct stat& like) {
    mode_t mode = like.st_mode & 0777;
    struct stat own = {};
    if (::fstat(fd, &own) != 0)
        return;
    if (own.st_gid != like.st_gid && ::fchown(fd, static_cast<uid_t>(-1), like.st_gid) != 0)
        mode &= ~static_cast<mode_t>(S_IRWXG);
    ::fchmod(fd, mode);
}

int CreateDatedFile(int dirFd, const std::string& name, const char* infix, time_t when, int flags,
                    std::string* created) {
    int out = -1;
    if (const int err =
            WithFreeDatedName(name, infix, when, created, [&](const std::string& candidate) {
                out =
                    ::openat(dirFd, candidate.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                return out < 0 ? errno : 0;
            })) {
        errno = err;
        return -1;
    }
    return out;
}

int CopyToRescueFile(int fd, off_t size, int like, int dirFd, const std::string& name,
                     std::string* copy) {
    std::string created;
    const int out = CreateDatedFile(dirFd, name, "-recuperato", time(nullptr), O_WRONLY, &created);
    if (out < 0)
        return errno;
    struct stat source = {};
    if (::fstat(like >= 0 ? like : fd, &source) == 0)
        MatchPermissions(out, source);
    int err = 0;
    char buffer[64 * 1024];
    for (off_t at = 0; at < size && err == 0;) {
        const ssize_t n = ::pread(
            fd, buffer, static_cast<std::size_t>(std::min<off_t>(sizeof buffer, size - at)), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            break;
        }
        err = WriteAll(out, buffer, static_cast<std::size_t>(n));
        at += n;
    }
    if (err == 0 && ::fdatasync(out) != 0)
        err = errno;
    if (::close(out) != 0 && err == 0)
        err = errno;
    if (err == 0)
        err = SyncDirectory(dirFd);
    if (err != 0) {
        ::unlinkat(dirFd, created.c_str(), 0);
        return err;
    }
    *copy = created;
    return 0;
}
