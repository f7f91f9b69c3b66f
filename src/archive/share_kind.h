// What kind of folder the archive is in: a local disk or one of the network
// shares an office reaches, which fail in ways of their own.
#pragma once

#include <string>

enum class ShareKind {
    Local,
    Nfs,
    KernelSmb, // the kernel's SMB client (cifs)
    Sshfs,
    GvfsSmb,    // Samba through GNOME Files (gvfsd-fuse)
    GvfsWebdav, // WebDAV through GNOME Files
    GvfsOther,  // another gvfs location (sftp:, ftp:, ...)
    Smbnetfs,
    Davfs, // WebDAV through davfs2
    OtherFuse,
};

// The kind of the file system `path` is on, from /proc/self/mountinfo.
ShareKind ShareKindOf(const std::string& path);
// The same from the given mountinfo text, for an absolute, resolved path.
ShareKind ShareKindFromMountInfo(const std::string& mountInfo, const std::string& path);

// A FUSE file system of an unknown kind may be a disk (ntfs-3g) as well as a
// share: it is not called one.
inline bool IsNetworkShare(ShareKind kind) {
    return kind != ShareKind::Local && kind != ShareKind::OtherFuse;
}
// WebDAV clients keep the file on this computer and send it to the server
// only when it is closed.
inline bool IsWebdav(ShareKind kind) {
    return kind == ShareKind::GvfsWebdav || kind == ShareKind::Davfs;
}
// Samba, through any client: it refuses to rename or remove a file that a
// client still holds open, and some clients let go only moments after close.
inline bool IsSamba(ShareKind kind) {
    return kind == ShareKind::KernelSmb || kind == ShareKind::GvfsSmb ||
           kind == ShareKind::Smbnetfs;
}
inline bool IsGvfs(ShareKind kind) {
    return kind == ShareKind::GvfsSmb || kind == ShareKind::GvfsWebdav ||
           kind == ShareKind::GvfsOther;
}

// What a share can truly tell of the archive, as each client was tried on its
// real server (tests/shares probes each fact, so that a client that changes
// fails a test).
struct ShareFacts {
    // Its inode numbers name files: a file put under the name on the server
    // has another number than ours. sshfs, gvfs and smbnetfs number paths
    // (libfuse's own numbers), so a file renamed over ours shows our number,
    // and its stat may come from the cache of ours.
    bool knowsIdentity = true;
    // A write reaches whatever file stands under the name then, not the file
    // opened: gvfs opens the name again whenever it closed its stream, which
    // any read of the file does. The archive is asked before each write too.
    bool writesByName = false;
    // The same, now and then: smbnetfs opens the file again by its name when
    // its helper process restarted. A line not confirmed may end a file put
    // under the name.
    bool mayWriteByName = false;
    // A write is on its way to the server before write() returns, and the
    // server answers in order (sshfs to sftp-server): the question after it
    // can be asked while the sync is still on its way.
    bool asksBehindTheWrite = false;
};

ShareFacts ShareFactsOf(ShareKind kind);
