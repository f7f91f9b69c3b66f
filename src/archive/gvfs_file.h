// The archive on Samba through GNOME Files, reached as gvfs's own smb:// file
// past its FUSE folder: a stream held open since it was opened writes to
// that one file on the server, never to whatever stands under the name
// later, and the server numbers its files, so the name can be asked which
// file it leads to.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

typedef struct _GFile GFile;
typedef struct _GFileOutputStream GFileOutputStream;

// What the server says of a file: its number (IndexNumber) and size.
struct GvfsFacts {
    std::uint64_t inode = 0;
    off_t size = 0;
};

class GvfsFile {
public:
    GvfsFile() = default;
    GvfsFile(const GvfsFile&) = delete;
    GvfsFile& operator=(const GvfsFile&) = delete;
    GvfsFile(GvfsFile&& other) noexcept { *this = std::move(other); }
    GvfsFile& operator=(GvfsFile&& other) noexcept;
    ~GvfsFile() { Close(); }

    // Whether GIO reaches `path` (a folder of gvfs's FUSE view) as gvfs's
    // smb:// file: only from the D-Bus session that mounted the share.
    static bool Reaches(const std::string& path);

    // Opens `path` to append, and asks the server which file it holds:
    // 0 or errno.
    int Open(const std::string& path);
    bool IsOpen() const { return stream != nullptr; }
    // The held file, as the server numbered it when it was opened.
    std::uint64_t HeldInode() const { return heldInode; }
    // One request: the bytes at the held file's end; 0 or errno.
    int Write(const std::string& bytes);
    // What stands under `path` now, asked of the server: 0, ENOENT or errno.
    static int Ask(const std::string& path, GvfsFacts* facts);
    // Lets the stream go; nothing in it is pending, every write was sent.
    void Close();

private:
    GFile* file = nullptr;
    GFileOutputStream* stream = nullptr;
    std::uint64_t heldInode = 0;
};
