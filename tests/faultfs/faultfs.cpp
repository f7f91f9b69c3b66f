// A pass-through file system for the tests that fails the way real storage
// does. It serves BACKING at MOUNTPOINT and, before every operation, reads the
// words of CONTROL:
//   fsync-delay=MS     each fsync, fdatasync and folder sync takes MS ms
//   fail-write         writes fail with EIO
//   write-zero         writes store nothing and answer 0, as a server that
//                      stopped storing without saying so
//   fail-half-write    a write stores half its bytes, the next one fails (EIO)
//   fail-after-write   a write stores all its bytes, then answers EIO: the
//                      answer of a network share that got lost
//   fail-after-half-write  a write stores half its bytes, then answers EIO
//   server-gone        every call fails with ENOTCONN, as a FUSE share whose
//                      server stopped answering
//   stale              calls on an open file whose backing file was removed
//                      (behind the mount's back) fail with ESTALE, as on NFS;
//                      without it they go on as on sshfs, while the file's
//                      path is gone (fstat of it fails with ENOENT)
//   fail-fsync         fsync and fdatasync fail with EIO
//   fail-truncate      truncating fails with EIO
//   fail-dirfsync      syncing a folder fails with EIO
//   no-rename-flags    rename with flags (RENAME_NOREPLACE) fails with EINVAL
//   no-link            hard links fail with EPERM
//   dead-handles[=EINVAL]  a server that restarted: every file open at the
//                      moment the word appears is dead for good, each call
//                      on it failing with EIO (sshfs) or EINVAL (gvfs),
//                      while files opened afresh work; with EINVAL, as on
//                      gvfs, a file is not opened afresh while a dead
//                      handle of it is still open
//   fail-create=NAME   creating a file called NAME fails with EIO
//   late-stat=NAME     once a file called NAME is opened, it answers one stat
//                      and every later one, while it is open, with ENOTCONN:
//                      a share whose server goes away right after the open
//   late-stat-eio=NAME the same with EIO
//   fail-rename-to=NAME  renaming anything to NAME fails with EIO
//   fail-unlink        removing a file fails with EACCES; each refusal adds
//                      a line to CONTROL.refused
//   hold-read=NAME     a read of a file called NAME waits while the word
//                      stays; CONTROL.held is there while it waits
//   rename-at-write=FROM:TO  at the next write to any file, FROM is renamed
//                      over TO in BACKING first, as the server does for an
//                      editor that saves at that very moment; the write
//                      goes on to the file it was given. Once per word:
//                      CONTROL.renamed is there once it is done
//   hold[=NAME]        every call (or every call on a file or folder called
//                      NAME) waits while the word stays, as a server that
//                      stopped answering with its connections open (its
//                      processes stopped); CONTROL.held is there while a
//                      call waits. Served by one thread (-s), one held call
//                      holds every other call behind it
//   busy-rename        renaming a file that is open fails with EBUSY, as
//                      Samba refuses through smbnetfs
//   powercut           written data stays in memory until it is synced, so
//                      BACKING holds only what was synced: killing this
//                      process is a power cut
//   path-inodes        inode numbers name paths, not files, and every file has
//                      one link, as sshfs, gvfs and smbnetfs answer: a file
//                      renamed over another on the server shows its number
//   no-append-read     a read through a file opened to append fails with
//                      ESPIPE, as Debian 13's gvfs answers
//   zero-size          a stat of a file answers a size of 0, as gvfs answers
//                      for a file it holds no stream of while its server is
//                      away; with --cached the kernel then reads the file no
//                      further than that until it asks again
// With --cached the kernel keeps every answer about a name or a file for a
// while and reads through its own cache, as it does for gvfsd-fuse; without
// it every call reaches this file system.
// Usage: faultfs [--cached] BACKING CONTROL MOUNTPOINT [fuse options]
#define FUSE_USE_VERSION 31

#include <fuse.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace {

int backing = -1;
std::string controlPath;
bool kernelCache = false;

struct Control {
    int fsyncDelayMs = 0;
    bool failWrite = false;
    bool failHalfWrite = false;
    bool failAfterWrite = false;
    bool failAfterHalfWrite = false;
    bool serverGone = false;
    bool stale = false;
    bool failFsync = false;
    bool failTruncate = false;
    bool failDirFsync = false;
    bool noRenameFlags = false;
    bool noLink = false;
    bool powercut = false;
    int deadHandles = 0; // the errno of dead handles, or 0
    bool busyRename = false;
    bool writeZero = false;
    bool failUnlink = false;
    bool zeroSize = false;
    bool pathInodes = false;
    bool noAppendRead = false;
    std::string failCreate;    // a file name, or ""
    std::string failRenameTo;  // a file name, or ""
    std::string holdRead;      // a file name, or ""
    std::string renameAtWrite; // "FROM:TO", or ""
    std::string lateStat;      // a file name, or ""
    int lateStatErr = 0;
    bool hold = false;    // every call waits
    std::string holdName; // calls on this name wait, or ""
};

// Open files, and those of them a restarted server no longer knows.
std::set<int> openFiles;
std::map<int, std::string> openNames; // descriptor -> the name it was opened by
std::map<int, int> deadFiles;         // descriptor -> errno
bool handlesKilled = false;
// For late-stat: by name, the stats answered since its last open.
std::map<std::string, int> statsSinceOpen;

Control ReadControl() {
    Control c;
    FILE* file = std::fopen(controlPath.c_str(), "r");
    if (!file)
        return c;
    char word[128];
    while (std::fscanf(file, "%127s", word) == 1) {
        const std::string w = word;
        if (w.rfind("fsync-delay=", 0) == 0)
            c.fsyncDelayMs = std::atoi(w.c_str() + 12);
        c.failWrite |= w == "fail-write";
        c.failHalfWrite |= w == "fail-half-write";
        c.failAfterWrite |= w == "fail-after-write";
        c.failAfterHalfWrite |= w == "fail-after-half-write";
        c.serverGone |= w == "server-gone";
        c.stale |= w == "stale";
        c.failFsync |= w == "fail-fsync";
        c.failTruncate |= w == "fail-truncate";
        c.failDirFsync |= w == "fail-dirfsync";
        c.noRenameFlags |= w == "no-rename-flags";
        c.noLink |= w == "no-link";
        c.powercut |= w == "powercut";
        if (w == "dead-handles")
            c.deadHandles = EIO;
        if (w == "dead-handles=EINVAL")
            c.deadHandles = EINVAL;
        c.busyRename |= w == "busy-rename";
        c.writeZero |= w == "write-zero";
        c.failUnlink |= w == "fail-unlink";
        c.zeroSize |= w == "zero-size";
        c.pathInodes |= w == "path-inodes";
        c.noAppendRead |= w == "no-append-read";
        if (w.rfind("fail-create=", 0) == 0)
            c.failCreate = w.substr(12);
        if (w.rfind("fail-rename-to=", 0) == 0)
            c.failRenameTo = w.substr(15);
        if (w.rfind("hold-read=", 0) == 0)
            c.holdRead = w.substr(10);
        if (w.rfind("rename-at-write=", 0) == 0)
            c.renameAtWrite = w.substr(16);
        if (w.rfind("late-stat=", 0) == 0) {
            c.lateStat = w.substr(10);
            c.lateStatErr = ENOTCONN;
        }
        if (w.rfind("late-stat-eio=", 0) == 0) {
            c.lateStat = w.substr(14);
            c.lateStatErr = EIO;
        }
        c.hold |= w == "hold";
        if (w.rfind("hold=", 0) == 0)
            c.holdName = w.substr(5);
    }
    std::fclose(file);
    if (c.deadHandles && !handlesKilled)
        for (const int fd : openFiles)
            deadFiles[fd] = c.deadHandles;
    handlesKilled = c.deadHandles != 0;
    return c;
}

// Unsynced contents in power-cut mode, by inode.
std::map<ino_t, std::string> unsynced;
bool halfWritten = false;

std::string Rel(const char* path) { return path[1] ? std::string(path + 1) : std::string("."); }

std::string BaseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

int Err() { return -errno; }

bool IsOpen(const std::string& name) {
    return std::any_of(openNames.begin(), openNames.end(),
                       [&](const auto& open) { return open.second == name; });
}

// A late-stat fault: the stat of `path` that fails, or 0.
int LateStat(const Control& c, const char* path) {
    if (c.lateStat.empty() || !path || BaseName(path) != c.lateStat || !IsOpen(c.lateStat))
        return 0;
    return statsSinceOpen[c.lateStat]++ > 0 ? -c.lateStatErr : 0;
}

// The answer of a server that is gone, or 0 to go on.
int Gone() { return ReadControl().serverGone ? -ENOTCONN : 0; }

// The answer for a handle of before a server restart, or 0 to go on.
int Dead(const fuse_file_info* fi) {
    if (!fi)
        return 0;
    const auto found = deadFiles.find(static_cast<int>(fi->fh));
    return found == deadFiles.end() ? 0 : -found->second;
}

// An open file the server no longer has, as NFS reports it.
bool Stale(const Control& c, int fd) {
    struct stat st = {};
    return c.stale && ::fstat(fd, &st) == 0 && st.st_nlink == 0;
}

ino_t InodeOf(int fd) {
    struct stat st = {};
    return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

std::string& Shadow(int fd) {
    const ino_t ino = InodeOf(fd);
    auto found = unsynced.find(ino);
    if (found != unsynced.end())
        return found->second;
    std::string content;
    char buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n <= 0)
            break;
        content.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
    return unsynced[ino] = content;
}

void Delay(const Control& c) {
    if (c.fsyncDelayMs > 0)
        ::usleep(static_cast<useconds_t>(c.fsyncDelayMs) * 1000);
}

void* Init(fuse_conn_info* /*conn*/, fuse_config* cfg) {
    cfg->use_ino = 1;
    cfg->nullpath_ok = 1;
    cfg->hard_remove = 1; // unlink for real, as a disk does, even while open
    if (kernelCache) {
        // gvfsd-fuse leaves libfuse's second; longer here than a test takes,
        // so that no answer runs out before the test looks.
        cfg->entry_timeout = 30;
        cfg->attr_timeout = 30;
        return nullptr;
    }
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    cfg->direct_io = 1; // every read and write reaches us, none is cached
    return nullptr;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info* fi) {
    const Control c = ReadControl();
    if (c.serverGone)
        return -ENOTCONN;
    if (const int dead = Dead(fi))
        return dead;
    if (fi && Stale(c, static_cast<int>(fi->fh)))
        return -ESTALE;
    if (const int late = LateStat(c, path))
        return late;
    const int rc = fi ? ::fstat(static_cast<int>(fi->fh), st)
                      : ::fstatat(backing, Rel(path).c_str(), st, AT_SYMLINK_NOFOLLOW);
    if (rc != 0)
        return Err();
    const auto found = unsynced.find(st->st_ino);
    if (found != unsynced.end())
        st->st_size = static_cast<off_t>(found->second.size());
    if (c.zeroSize && S_ISREG(st->st_mode)) {
        st->st_size = 0;
        st->st_blocks = 0;
    }
    if (c.pathInodes && path) {
        st->st_ino = std::hash<std::string>()(path) | 1;
        st->st_nlink = 1;
    }
    return 0;
}

int Access(const char* path, int mask) {
    if (const int gone = Gone())
        return gone;
    return ::faccessat(backing, Rel(path).c_str(), mask, 0) == 0 ? 0 : Err();
}

int ReadDir(const char* /*path*/, void* buf, fuse_fill_dir_t fill, off_t /*offset*/,
            fuse_file_info* fi, fuse_readdir_flags /*flags*/) {
    if (const int gone = Gone())
        return gone;
    const int fd = ::openat(static_cast<int>(fi->fh), ".", O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return Err();
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return Err();
    }
    while (const dirent* entry = ::readdir(dir))
        fill(buf, entry->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    ::closedir(dir);
    return 0;
}

int OpenDir(const char* path, fuse_file_info* fi) {
    if (const int gone = Gone())
        return gone;
    const int fd = ::openat(backing, Rel(path).c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return Err();
    fi->fh = static_cast<uint64_t>(fd);
    return 0;
}

int ReleaseDir(const char* /*path*/, fuse_file_info* fi) {
    ::close(static_cast<int>(fi->fh));
    return 0;
}

int FsyncDir(const char* /*path*/, int /*datasync*/, fuse_file_info* fi) {
    const Control c = ReadControl();
    if (c.serverGone)
        return -ENOTCONN;
    Delay(c);
    if (c.failDirFsync)
        return -EIO;
    return ::fsync(static_cast<int>(fi->fh)) == 0 ? 0 : Err();
}

int MkDir(const char* path, mode_t mode) {
    if (const int gone = Gone())
        return gone;
    return ::mkdirat(backing, Rel(path).c_str(), mode) == 0 ? 0 : Err();
}

int RmDir(const char* path) {
    if (const int gone = Gone())
        return gone;
    return ::unlinkat(backing, Rel(path).c_str(), AT_REMOVEDIR) == 0 ? 0 : Err();
}

int Unlink(const char* path) {
    const Control c = ReadControl();
    if (c.serverGone)
        return -ENOTCONN;
    if (c.failUnlink) {
        if (FILE* log = std::fopen((controlPath + ".refused").c_str(), "a")) {
            std::fprintf(log, "unlink %s\n", path);
            std::fclose(log);
        }
        return -EACCES;
    }
    return ::unlinkat(backing, Rel(path).c_str(), 0) == 0 ? 0 : Err();
}

int Rename(const char* from, const char* to, unsigned int flags) {
    const Control c = ReadControl();
    if (c.serverGone)
        return -ENOTCONN;
    if (flags != 0 && c.noRenameFlags)
        return -EINVAL;
    if (!c.failRenameTo.empty() && BaseName(to) == c.failRenameTo)
        return -EIO;
    struct stat st = {};
    if (c.busyRename && ::fstatat(backing, Rel(from).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        for (const int fd : openFiles)
            if (InodeOf(fd) == st.st_ino)
                return -EBUSY;
    return ::renameat2(backing, Rel(from).c_str(), backing, Rel(to).c_str(), flags) == 0 ? 0
                                                                                         : Err();
}

int Link(const char* from, const char* to) {
    const Control c = ReadControl();
    if (c.serverGone)
        return -ENOTCONN;
    if (c.noLink)
        return -EPERM;
    return ::linkat(backing, Rel(from).c_str(), backing, Rel(to).c_str(), 0) == 0 ? 0 : Err();
}

int Chmod(const char* path, mode_t mode, fuse_file_info* fi) {
    if (const int gone = Gone())
        return gone;
    const int rc = fi ? ::fchmod(static_cast<int>(fi->fh), mode)
                      : ::fchmodat(backing, Rel(path).c_str(), mode, 0);
    return rc == 0 ? 0 : Err();
}

int Chown(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi) {
    if (const int gone = Gone())
        return gone;
    const int rc = fi ? ::fchown(static_cast<int>(fi->fh), uid, gid)
                      : ::fchownat(backing, Rel(path).c_str(), uid, gid, AT_SYMLINK_NOFOLLOW);
    return rc == 0 ? 0 : Err();
}

int Utimens(const char* path, const timespec tv[2], fuse_file_info* fi) {
    if (const int gone = Gone())
        return gone;
    const int rc = fi ? ::futimens(static_cast<int>(fi->fh), tv)
                      : ::utimensat(backing, Rel(path).c_str(), tv, AT_SYMLINK_NOFOLLOW);
    return rc == 0 ? 0 : Err();
}

int Truncate(const char* path, off_t size, fuse_file_info* fi) {
    const Control c = ReadControl();
    if (c.serverGone)
        return -ENOTCONN;
    if (const int dead = Dead(fi))
        return dead;
    if (c.failTruncate)
        return -EIO;
    int fd = fi ? static_cast<int>(fi->fh) : ::openat(backing, Rel(path).c_str(), O_RDWR);
    if (fd < 0)
        return Err();
    if (fi && Stale(c, fd))
        return -ESTALE;
    int rc = 0;
    if (c.powercut || unsynced.count(InodeOf(fd)))
        Shadow(fd).resize(static_cast<std::size_t>(size));
    else if (::ftruncate(fd, size) != 0)
        rc = Err();
    if (!fi)
        ::close(fd);
    return rc;
}

// The kernel hands us offsets, so the backing file is never opened for
// appending; and it is readable, so that unsynced data can be shadowed.
int OpenFlags(int flags) {
    flags &= ~(O_APPEND | O_EXCL | O_CREAT | O_TRUNC);
    if ((flags & O_ACCMODE) == O_WRONLY)
        flags = (flags & ~O_ACCMODE) | O_RDWR;
    return flags;
}

int Open(const char* path, fuse_file_info* fi) {
    const Control c = ReadControl();
    if (c.serverGone)
        return -ENOTCONN;
    struct stat st = {};
    if (c.deadHandles == EINVAL && ::fstatat(backing, Rel(path).c_str(), &st, 0) == 0)
        for (const auto& dead : deadFiles)
            if (InodeOf(dead.first) == st.st_ino)
                return -EINVAL;
    const int fd = ::openat(backing, Rel(path).c_str(), OpenFlags(fi->flags));
    if (fd < 0)
        return Err();
    fi->fh = static_cast<uint64_t>(fd);
    openFiles.insert(fd);
    openNames[fd] = BaseName(path);
    statsSinceOpen[BaseName(path)] = 0;
    if (fi->flags & O_TRUNC)
        return Truncate(path, 0, fi);
    return 0;
}

int Create(const char* path, mode_t mode, fuse_file_info* fi) {
    const Control c = ReadControl();
    if (c.serverGone)
        return -ENOTCONN;
    if (!c.failCreate.empty() && BaseName(path) == c.failCreate)
        return -EIO;
    const int fd = ::openat(backing, Rel(path).c_str(),
                            OpenFlags(fi->flags) | (fi->flags & O_EXCL) | O_CREAT, mode);
    if (fd < 0)
        return Err();
    fi->fh = static_cast<uint64_t>(fd);
    openFiles.insert(fd);
    openNames[fd] = BaseName(path);
    statsSinceOpen[BaseName(path)] = 0;
    return 0;
}

// Waits while the control file holds reads of the file back, saying so in
// CONTROL.held.
Control HoldRead(const fuse_file_info* fi, Control c) {
    const std::string name = openNames[static_cast<int>(fi->fh)];
    if (c.holdRead.empty() || name != c.holdRead)
        return c;
    const std::string held = controlPath + ".held";
    std::fclose(std::fopen(held.c_str(), "w"));
    while (c.holdRead == name) {
        ::usleep(10 * 1000);
        c = ReadControl();
    }
    ::unlink(held.c_str());
    return c;
}

// Whether the control file holds a call on `path`, or on the open file `fi`.
bool Holds(const Control& c, const char* path, const fuse_file_info* fi) {
    if (c.hold)
        return true;
    if (c.holdName.empty())
        return false;
    if (path && BaseName(path) == c.holdName)
        return true;
    if (!fi)
        return false;
    const auto found = openNames.find(static_cast<int>(fi->fh));
    return found != openNames.end() && found->second == c.holdName;
}

// Waits while the control file holds the call, saying so in CONTROL.held.
void HoldCall(const char* path, const fuse_file_info* fi) {
    if (!Holds(ReadControl(), path, fi))
        return;
    const std::string held = controlPath + ".held";
    std::fclose(std::fopen(held.c_str(), "w"));
    while (Holds(ReadControl(), path, fi))
        ::usleep(10 * 1000);
    ::unlink(held.c_str());
}

const fuse_file_info* FileOf() { return nullptr; }

// The open file among an operation's arguments, if it has one.
template <class T, class... More> const fuse_file_info* FileOf(T first, More... more) {
    if constexpr (std::is_same_v<T, fuse_file_info*>)
        return first;
    else
        return FileOf(more...);
}

// Every operation with a path first: held, then done.
template <auto operation, class... More> int Held(const char* path, More... more) {
    HoldCall(path, FileOf(more...));
    return operation(path, more...);
}

int Read(const char* /*path*/, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
    const Control c = HoldRead(fi, ReadControl());
    if (c.serverGone)
        return -ENOTCONN;
    const int fd = static_cast<int>(fi->fh);
    if (const int dead = Dead(fi))
        return dead;
    if (Stale(c, fd))
        return -ESTALE;
    if (c.noAppendRead && (fi->flags & O_APPEND))
        return -ESPIPE;
    const auto found = unsynced.find(InodeOf(fd));
    if (found != unsynced.end()) {
        const std::string& content = found->second;
        if (offset >= static_cast<off_t>(content.size()))
            return 0;
        const std::size_t n = std::min(size, content.size() - static_cast<std::size_t>(offset));
        std::memcpy(buf, content.data() + offset, n);
        return static_cast<int>(n);
    }
    const ssize_t n = ::pread(fd, buf, size, offset);
    return n < 0 ? Err() : static_cast<int>(n);
}

// The rename a rename-at-write word asks for, once for as long as the word
// stays.
void RenameAtWrite(const Control& c) {
    static std::string done;
    if (c.renameAtWrite.empty() || c.renameAtWrite == done) {
        done = c.renameAtWrite;
        return;
    }
    done = c.renameAtWrite;
    const auto colon = done.find(':');
    if (colon == std::string::npos)
        return;
    if (::renameat(backing, done.substr(0, colon).c_str(), backing,
                   done.substr(colon + 1).c_str()) == 0)
        std::fclose(std::fopen((controlPath + ".renamed").c_str(), "w"));
}

int Write(const char* /*path*/, const char* buf, size_t size, off_t offset, fuse_file_info* fi) {
    const Control c = ReadControl();
    if (c.serverGone)
        return -ENOTCONN;
    RenameAtWrite(c);
    const int fd = static_cast<int>(fi->fh);
    if (const int dead = Dead(fi))
        return dead;
    if (Stale(c, fd))
        return -ESTALE;
    if (c.failWrite)
        return -EIO;
    if (c.writeZero)
        return 0;
    if (c.failAfterWrite || c.failAfterHalfWrite) {
        const std::size_t stored = c.failAfterWrite ? size : size / 2;
        return ::pwrite(fd, buf, stored, offset) < 0 ? Err() : -EIO;
    }
    // The half written goes with the fault: a client that never writes the
    // rest (an asynchronous write reports the short answer as an error)
    // leaves nothing pending for the next case.
    if (!c.failHalfWrite)
        halfWritten = false;
    if (c.failHalfWrite) {
        if (halfWritten || size < 2) {
            halfWritten = false;
            return -EIO;
        }
        halfWritten = true;
        size /= 2;
    }
    if (c.powercut || unsynced.count(InodeOf(fd))) {
        std::string& content = Shadow(fd);
        if (content.size() < static_cast<std::size_t>(offset) + size)
            content.resize(static_cast<std::size_t>(offset) + size);
        content.replace(static_cast<std::size_t>(offset), size, buf, size);
        return static_cast<int>(size);
    }
    const ssize_t n = ::pwrite(fd, buf, size, offset);
    return n < 0 ? Err() : static_cast<int>(n);
}

int Fsync(const char* /*path*/, int datasync, fuse_file_info* fi) {
    const Control c = ReadControl();
    if (c.serverGone)
        return -ENOTCONN;
    Delay(c);
    const int fd = static_cast<int>(fi->fh);
    if (const int dead = Dead(fi))
        return dead;
    if (Stale(c, fd))
        return -ESTALE;
    if (c.failFsync)
        return -EIO;
    const auto found = unsynced.find(InodeOf(fd));
    if (found != unsynced.end()) {
        const std::string& content = found->second;
        if (::pwrite(fd, content.data(), content.size(), 0) !=
                static_cast<ssize_t>(content.size()) ||
            ::ftruncate(fd, static_cast<off_t>(content.size())) != 0)
            return Err();
        unsynced.erase(found);
    }
    const int rc = datasync ? ::fdatasync(fd) : ::fsync(fd);
    return rc == 0 ? 0 : Err();
}

// A dead handle fails its close too, as sshfs's does once its connection went.
int Flush(const char* /*path*/, fuse_file_info* fi) { return Dead(fi); }

int Release(const char* /*path*/, fuse_file_info* fi) {
    openFiles.erase(static_cast<int>(fi->fh));
    openNames.erase(static_cast<int>(fi->fh));
    deadFiles.erase(static_cast<int>(fi->fh));
    ::close(static_cast<int>(fi->fh));
    return 0;
}

int StatFs(const char* /*path*/, struct statvfs* st) {
    if (const int gone = Gone())
        return gone;
    return ::fstatvfs(backing, st) == 0 ? 0 : Err();
}

} // namespace

int main(int argc, char* argv[]) {
    char* program = argv[0];
    if (argc > 1 && std::strcmp(argv[1], "--cached") == 0) {
        kernelCache = true;
        --argc;
        ++argv;
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s [--cached] BACKING CONTROL MOUNTPOINT [fuse options]\n",
                     program);
        return 2;
    }
    backing = ::open(argv[1], O_RDONLY | O_DIRECTORY);
    if (backing < 0) {
        std::perror(argv[1]);
        return 1;
    }
    controlPath = argv[2];

    fuse_operations ops{};
    ops.init = Init;
    ops.getattr = Held<GetAttr>;
    ops.access = Held<Access>;
    ops.readdir = Held<ReadDir>;
    ops.opendir = Held<OpenDir>;
    ops.releasedir = Held<ReleaseDir>;
    ops.fsyncdir = Held<FsyncDir>;
    ops.mkdir = Held<MkDir>;
    ops.rmdir = Held<RmDir>;
    ops.unlink = Held<Unlink>;
    ops.rename = Held<Rename>;
    ops.link = Held<Link>;
    ops.chmod = Held<Chmod>;
    ops.chown = Held<Chown>;
    ops.utimens = Held<Utimens>;
    ops.truncate = Held<Truncate>;
    ops.open = Held<Open>;
    ops.create = Held<Create>;
    ops.read = Held<Read>;
    ops.write = Held<Write>;
    ops.fsync = Held<Fsync>;
    ops.flush = Held<Flush>;
    ops.release = Held<Release>;
    ops.statfs = Held<StatFs>;

    std::vector<char*> args = {program};
    for (int i = 4; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(argv[3]);
    return fuse_main(static_cast<int>(args.size()), args.data(), &ops, nullptr);
}
