// The failing file systems that with-fault-mounts.sh prepares.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

// The directory named by `variable`, or "" when the tests run without it.
inline std::string FaultDir(const char* variable) {
    const char* dir = std::getenv(variable);
    return dir ? dir : "";
}

#define REQUIRE_FAULT_DIR(var, variable)                                                           \
    const std::string var = FaultDir(variable);                                                    \
    if (var.empty())                                                                               \
        GTEST_SKIP() << variable " is not set: run through tests/with-fault-mounts.sh as root";

// Fills the file system holding `dir` with a file `name`, until writes fail.
inline bool FillUp(const std::string& dir, const std::string& name = "filler") {
    const int fd = ::open((dir + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const std::vector<char> chunk(512, 'f');
    while (::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    const bool full = errno == ENOSPC;
    // A last one-byte write takes whatever the 512-byte writes left over.
    while (::write(fd, "f", 1) > 0) {
    }
    ::close(fd);
    return full;
}
