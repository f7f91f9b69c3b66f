#include "student_archive.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

StudentRecord currentRecord;
ArchiveStream archiveStream;

const char* const ARCHIVE_FILE_NAME = "archivio.txt";

namespace {

void AppendField(std::string& out, const std::string& field) {
    // Break the field on any line ending (CR LF, CR, LF) into single spaces.
    std::string flat;
    flat.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c == '\r') {
            if (i + 1 < field.size() && field[i + 1] == '\n')
                ++i;
            flat += ' ';
        } else if (c == '\n') {
            flat += ' ';
        } else {
            flat += c;
        }
    }

    if (flat.find_first_of("\t\"") == std::string::npos) {
        out += flat;
        return;
    }
    out += '"';
    for (const char c : flat) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

std::string AbsolutePath(const std::string& name) {
    if (!name.empty() && name[0] == '/')
        return name;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
        return name;
    std::string dir(cwd);
    return dir == "/" ? dir + name : dir + "/" + name;
}

std::string DirectoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes a rename or a new file in `dir` survive a crash.
void SyncDirectory(const std::string& dir) {
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

// Moves `from` to `to` unless `to` exists; returns 0 or errno.
int RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // File systems without RENAME_NOREPLACE: link() refuses to replace too.
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    ::unlink(from.c_str());
    return 0;
}

// Renames the earlier archive aside; returns 0 or errno.
int KeepEarlierArchive(const std::string& name, std::string& keptAs) {
    const time_t now = time(nullptr);
    const std::string dir = DirectoryOf(name);
    for (int attempt = 1; attempt < 10000; ++attempt) {
        std::string candidate = KeptArchiveName(name, now, attempt);
        if (dir != ".")
            candidate = dir + "/" + candidate;
        const int err = RenameNoReplace(name, candidate);
        if (err == EEXIST)
            continue;
        if (err == 0)
            keptAs = candidate.substr(candidate.rfind('/') + 1);
        return err;
    }
    return EEXIST;
}

} // namespace

std::string FormatRecordLine(const StudentRecord& record) {
    std::string line;
    line.reserve(record.surname.size() + record.firstName.size() + record.schoolClass.size() +
                 record.section.size() + record.birthDate.size() + 5);
    AppendField(line, record.surname);
    line += '\t';
    AppendField(line, record.firstName);
    line += '\t';
    AppendField(line, record.schoolClass);
    line += '\t';
    AppendField(line, record.section);
    line += '\t';
    AppendField(line, record.birthDate);
    line += '\n';
    return line;
}

std::string KeptArchiveName(const std::string& name, time_t when, int attempt) {
    std::string base = name.substr(name.rfind('/') + 1);
    std::string ext;
    const auto dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        ext = base.substr(dot);
        base.erase(dot);
    }
    struct tm local {};
    localtime_r(&when, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "-%Y%m%d-%H%M%S", &local);
    base += stamp;
    if (attempt > 1)
        base += "-" + std::to_string(attempt);
    return base + ext;
}

ArchiveStream::ArchiveStream(ArchiveStream&& other) noexcept { *this = std::move(other); }

ArchiveStream& ArchiveStream::operator=(ArchiveStream&& other) noexcept {
    if (this != &other) {
        Close();
        fd = std::exchange(other.fd, -1);
        state = std::exchange(other.state, State::Unopened);
        path = std::move(other.path);
        committedSize = std::exchange(other.committedSize, 0);
        records = std::exchange(other.records, 0);
    }
    return *this;
}

ArchiveStream::~ArchiveStream() { Close(); }

int ArchiveStream::Open(const std::string& name, std::string* keptAs) {
    Close();
    state = State::Unopened;
    path = AbsolutePath(name);
    committedSize = 0;
    records = 0;

    std::string kept;
    int flags = O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC;
    struct stat st {};
    if (::stat(name.c_str(), &st) == 0) {
        // Anything but a regular file is left where it is: opening a FIFO
        // would block and a directory cannot be an archive.
        if (!S_ISREG(st.st_mode))
            return S_ISDIR(st.st_mode) ? EISDIR : EEXIST;
        if (st.st_size > 0) {
            if (const int err = KeepEarlierArchive(name, kept))
                return err;
        } else {
            flags = (flags & ~O_EXCL) | O_TRUNC;
        }
    } else if (errno != ENOENT) {
        return errno;
    }

    fd = ::open(name.c_str(), flags, 0666);
    if (fd < 0) {
        const int err = errno;
        if (!kept.empty())
            RenameNoReplace(DirectoryOf(name) + "/" + kept, name);
        return err;
    }
    SyncDirectory(DirectoryOf(path));
    state = State::Open;
    if (keptAs)
        *keptAs = kept;
    return 0;
}

int ArchiveStream::Append(const std::string& line) {
    if (fd < 0)
        return EBADF;
    const char* data = line.data();
    std::size_t left = line.size();
    int err = 0;
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            break;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    if (err == 0 && ::fdatasync(fd) != 0)
        err = errno;
    if (err != 0) {
        // Drop whatever part of the line made it, so the file holds whole lines.
        if (::ftruncate(fd, committedSize) == 0)
            ::fdatasync(fd);
        return err;
    }
    committedSize += static_cast<off_t>(line.size());
    ++records;
    return 0;
}

int ArchiveStream::Close() {
    if (fd < 0)
        return 0;
    const int rc = ::close(fd);
    fd = -1;
    state = State::Closed;
    // close() releases the descriptor even when it fails, so retrying is wrong.
    return rc == 0 ? 0 : errno;
}

int OpenArchive(std::string* keptAs) { return archiveStream.Open(ARCHIVE_FILE_NAME, keptAs); }

int AppendRecord() { return archiveStream.Append(FormatRecordLine(currentRecord)); }

int CloseArchive() { return archiveStream.Close(); }
