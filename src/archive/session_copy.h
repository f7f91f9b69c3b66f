// A copy, on this computer, of the records an archive on a shared folder was
// given in this session. Whatever the server does to the archive meanwhile
// (removes it, replaces it, stops serving it), the records saved so far are
// in a file a box can name.
#pragma once

#include <ctime>
#include <string>
#include <utility>
#include <vector>

// Where the copies go: $XDG_DATA_HOME/tabulo, or ~/.local/share/tabulo.
std::string SessionCopyFolder();

class SessionCopy {
public:
    SessionCopy() = default;
    SessionCopy(const SessionCopy&) = delete;
    SessionCopy& operator=(const SessionCopy&) = delete;
    SessionCopy(SessionCopy&& other) noexcept { *this = std::move(other); }
    SessionCopy& operator=(SessionCopy&& other) noexcept;
    // Leaves the file: only Discard removes it.
    ~SessionCopy() { Keep(); }

    // A new, empty copy for the archive `archiveName` in `folder`, which is
    // made for the user alone if need be: the records are minors' data.
    int Start(const std::string& folder, const std::string& archiveName, time_t when);
    // Adds a saved line and syncs it; 0 or errno. After a failure the copy
    // no longer holds every record, and says so (IsWhole).
    int Append(const std::string& line);
    // Every record was found in the archive at its last check: the copy goes.
    void Discard();
    // Closes the copy and leaves it where it is, for the user.
    void Keep();

    // Open, and holding every line given to Append since Start.
    bool IsWhole() const { return fd >= 0 && error == 0; }
    // The same, also once kept.
    bool HoldsEveryLine() const { return !path.empty() && error == 0; }
    // The open copy, for reading its records back.
    int Descriptor() const { return fd; }
    // The copy's path, also once kept; empty if none was made.
    const std::string& GetPath() const { return path; }
    int GetError() const { return error; }

private:
    int fd = -1;
    int error = 0;
    std::string path;
};

// The copies in `folder` that no running Tabulo holds: sessions that ended
// without finding their archive whole, or did not end at all (a power cut).
std::vector<std::string> LeftSessionCopies(const std::string& folder);
