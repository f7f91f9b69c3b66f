/*
 * Keeps a session's lines in a dated file that stays locked as long as its descriptor is open.
 * Start prepares the folder, makes the file and locks it; Append writes and syncs each line;
 * Discard or Keep ends the copy, with or without removing the file. LeftSessionCopies looks for
 * that same lock to tell a copy in use from one left behind.
 */
#include "session_copy.h"

#include "archive_folder.h"
#include "file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An open-file-description lock: held while the copy is in use, so that a
// Tabulo starting meanwhile does not take a live copy for a left one.
bool IsHeld(int fd) {
    // Zeroed on purpose: l_pid must be 0 for these locks, and l_start and l_len of 0 cover the
    // whole file.
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // Only asks: the kernel sets F_UNLCK when nothing stands in the way. A copy held by this very
    // process counts as held too, as `fd` comes from an open of its own.
    return ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

int Hold(int fd) {
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // Never waits for another holder. A write lock needs a descriptor open for writing, hence
    // O_RDWR in Start.
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 0 : errno;
}

// Makes `path` and the folders above it up to the data folder; the last
// one for the user alone.
int MakeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST)
        return 0;
    if (errno != ENOENT)
        return errno;
    const auto slash = path.rfind('/');
    // Ends the recursion: no folder is left above to make.
    if (slash == std::string::npos || slash == 0)
        return ENOENT;
    if (const int err = MakeFolder(path.substr(0, slash)))
        return err;
    // EEXIST is fine here too: another process may have made the folder meanwhile.
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST ? 0 : errno;
}

} // namespace

std::string SessionCopyFolder() {
    const char* const data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/')
        return std::string(data) + "/tabulo";
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
        const struct passwd* const user = ::getpwuid(::getuid());
        home = user ? user->pw_dir : nullptr;
    }
    // Empty when no home is known: Start then answers ENOENT and LeftSessionCopies finds nothing.
    return home ? std::string(home) + "/.local/share/tabulo" : std::string();
}

SessionCopy& SessionCopy::operator=(SessionCopy&& other) noexcept {
    if (this != &other) {
        Keep();
        // With -1 left in `other`, its destructor cannot close the descriptor taken over here.
        fd = std::exchange(other.fd, -1);
        error = std::exchange(other.error, 0);
        path = std::move(other.path);
        other.path.clear();
    }
    return *this;
}

int SessionCopy::Start(const std::string& folder, const std::string& archiveName, time_t when) {
    Keep();
    path.clear();
    error = folder.empty() ? ENOENT : MakeFolder(folder);
    if (error != 0)
        return error;
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return error = errno;
    // Another account's folder is no place for them; our own is narrowed
    // to us if it was made wider.
    struct stat st = {};
    // Asked of the open descriptor, so the folder checked is the one the file is then made in.
    if (::fstat(dir, &st) != 0)
        error = errno;
    else if (st.st_uid != ::geteuid())
        error = EACCES;
    else if ((st.st_mode & 0077) != 0 && ::fchmod(dir, 0700) != 0)
        error = errno;
    if (error != 0) {
        ::close(dir);
        return error;
    }
    std::string name;
    const int file = CreateDatedFile(dir, archiveName, "-copia", when, O_RDWR | O_APPEND, &name);
    if (file < 0) {
        // Saved before close, which may change errno.
        error = errno;
        ::close(dir);
        return error;
    }
    error = Hold(file);
    if (error == 0)
        error = SyncDirectory(dir);
    ::close(dir);
    if (error != 0) {
        ::close(file);
        ::unlink((folder + "/" + name).c_str());
        return error;
    }
    // Set only once every step has succeeded: after a failed Start there is no descriptor and no
    // path.
    fd = file;
    path = folder + "/" + name;
    return 0;
}

int SessionCopy::Append(const std::string& line) {
    // After one failure every later line is refused with that same error, so a copy with a gap
    // never passes for whole.
    if (!IsWhole())
        return fd < 0 ? EBADF : error;
    error = WriteAll(fd, line.data(), line.size());
    if (error == 0 && ::fdatasync(fd) != 0)
        error = errno;
    return error;
}

// Unlinks before closing, so the lock holds until the name is gone. After Keep it does nothing,
// and the kept file stays.
void SessionCopy::Discard() {
    if (fd < 0)
        return;
    ::unlink(path.c_str());
    ::close(fd);
    fd = -1;
    path.clear();
}

void SessionCopy::Keep() {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

std::vector<std::string> LeftSessionCopies(const std::string& folder) {
    std::vector<std::string> left;
    DIR* const dir = folder.empty() ? nullptr : ::opendir(folder.c_str());
    if (!dir)
        return left;
    while (const struct dirent* const entry = ::readdir(dir)) {
        // O_NONBLOCK keeps a FIFO from blocking the open, and O_NOFOLLOW refuses symbolic links.
        // "." and ".." do open, but fail the regular file test.
        const int file =
            ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (file < 0)
            continue;
        struct stat st = {};
        if (::fstat(file, &st) == 0 && S_ISREG(st.st_mode) && !IsHeld(file)) {
            // A session that saved nothing leaves nothing worth telling.
            if (st.st_size == 0)
                ::unlinkat(::dirfd(dir), entry->d_name, 0);
            else
                left.push_back(folder + "/" + entry->d_name);
        }
        ::close(file);
    }
    ::closedir(dir);
    // readdir gives names in no set order.
    std::sort(left.begin(), left.end());
    return left;
}
