#include "gvfs_file.h"

#include <cerrno>
#include <gio/gio.h>
#include <utility>

namespace {

// The errno nearest to what gvfs said; a share that fails in a way of its own
// is a communication error with the server.
int ErrnoOf(GError* error) {
    int err = EIO;
    if (error && error->domain == G_IO_ERROR) {
        switch (error->code) {
        case G_IO_ERROR_NOT_FOUND:
            err = ENOENT;
            break;
        case G_IO_ERROR_PERMISSION_DENIED:
            err = EACCES;
            break;
        case G_IO_ERROR_NO_SPACE:
            err = ENOSPC;
            break;
        case G_IO_ERROR_IS_DIRECTORY:
            err = EISDIR;
            break;
        case G_IO_ERROR_TIMED_OUT:
            err = ETIMEDOUT;
            break;
        case G_IO_ERROR_NOT_SUPPORTED:
            err = EOPNOTSUPP;
            break;
        case G_IO_ERROR_CLOSED:
        case G_IO_ERROR_BROKEN_PIPE:
        case G_IO_ERROR_NOT_CONNECTED:
            err = ENOTCONN;
            break;
        case G_IO_ERROR_HOST_UNREACHABLE:
        case G_IO_ERROR_NETWORK_UNREACHABLE:
            err = EHOSTUNREACH;
            break;
        default:
            break;
        }
    }
    if (error)
        g_error_free(error);
    return err;
}

constexpr const char* kFacts = G_FILE_ATTRIBUTE_UNIX_INODE "," G_FILE_ATTRIBUTE_STANDARD_SIZE;

// A file number of 0 is none: libsmbclient makes one up from the path then.
int FactsOf(GFileInfo* info, GvfsFacts* facts) {
    const bool known = g_file_info_has_attribute(info, G_FILE_ATTRIBUTE_UNIX_INODE);
    facts->inode = known ? g_file_info_get_attribute_uint64(info, G_FILE_ATTRIBUTE_UNIX_INODE) : 0;
    facts->size = static_cast<off_t>(g_file_info_get_size(info));
    g_object_unref(info);
    return known && facts->inode != 0 ? 0 : EOPNOTSUPP;
}

} // namespace

GvfsFile& GvfsFile::operator=(GvfsFile&& other) noexcept {
    if (this != &other) {
        Close();
        file = std::exchange(other.file, nullptr);
        stream = std::exchange(other.stream, nullptr);
        heldInode = std::exchange(other.heldInode, 0);
    }
    return *this;
}

bool GvfsFile::Reaches(const std::string& path) {
    GFile* const found = g_file_new_for_path(path.c_str());
    const bool smb = g_file_has_uri_scheme(found, "smb");
    g_object_unref(found);
    return smb;
}

int GvfsFile::Open(const std::string& path) {
    Close();
    file = g_file_new_for_path(path.c_str());
    if (!g_file_has_uri_scheme(file, "smb")) {
        Close();
        return EOPNOTSUPP;
    }
    GError* error = nullptr;
    stream = g_file_append_to(file, G_FILE_CREATE_NONE, nullptr, &error);
    if (!stream) {
        Close();
        return ErrnoOf(error);
    }
    // Asked of the handle itself: one request, and about the very file the
    // stream holds, whatever the name leads to by then.
    GFileInfo* const info = g_file_output_stream_query_info(stream, kFacts, nullptr, &error);
    GvfsFacts held;
    const int err = info ? FactsOf(info, &held) : ErrnoOf(error);
    if (err != 0) {
        Close();
        return err;
    }
    heldInode = held.inode;
    return 0;
}

int GvfsFile::Write(const std::string& bytes) {
    if (!stream)
        return EBADF;
    GError* error = nullptr;
    gsize written = 0;
    if (!g_output_stream_write_all(G_OUTPUT_STREAM(stream), bytes.data(), bytes.size(), &written,
                                   nullptr, &error))
        return ErrnoOf(error);
    return 0;
}

int GvfsFile::Ask(const std::string& path, GvfsFacts* facts) {
    GFile* const named = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    GFileInfo* const info =
        g_file_query_info(named, kFacts, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, &error);
    g_object_unref(named);
    return info ? FactsOf(info, facts) : ErrnoOf(error);
}

void GvfsFile::Close() {
    if (stream) {
        // Every write went out whole; a close that fails says nothing of them.
        g_output_stream_close(G_OUTPUT_STREAM(stream), nullptr, nullptr);
        g_object_unref(stream);
    }
    stream = nullptr;
    if (file)
        g_object_unref(file);
    file = nullptr;
    heldInode = 0;
}
