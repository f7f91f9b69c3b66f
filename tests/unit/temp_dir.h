// A scratch directory for tests that touch real files, removed afterwards.
#pragma once

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

class TempDir {
public:
    // With enter set, the directory is also the working directory until destruction.
    explicit TempDir(bool enter = false, const std::string& parent = "") {
        const std::string base =
            parent.empty() ? std::filesystem::temp_directory_path().string() : parent;
        std::string pattern = base + "/tabulo-test-XXXXXX";
        if (!mkdtemp(pattern.data()))
            std::abort();
        path = pattern;
        if (enter) {
            previous = std::filesystem::current_path().string();
            std::filesystem::current_path(path);
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        if (!previous.empty())
            std::filesystem::current_path(previous);
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }

    std::string File(const std::string& name) const { return path + "/" + name; }

    std::string path;

private:
    std::string previous;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Names of the entries of a directory, sorted.
inline std::string ListDir(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const auto& name : names)
        joined += (joined.empty() ? "" : " ") + name;
    return joined;
}

// Opens `path` and takes a classic (process-owned) fcntl write lock on it, as
// programs without lock files do; returns the descriptor, or -1.
inline int HoldClassicLock(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fd >= 0 && ::fcntl(fd, F_SETLK, &lock) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}
