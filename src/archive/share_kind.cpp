/*
 * Finds which mount a path lies on and turns its file system type into a ShareKind, then into the
 * facts that hold for that kind. ShareKindOf resolves the path and reads the mount table;
 * ShareKindFromMountInfo picks the innermost mount from that text and has KindOf name it. Whatever
 * cannot be found or matched counts as Local.
 */
#include "share_kind.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// mountinfo writes a space, a tab, a line feed and a backslash as \ooo.
std::string Unescape(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // "my\040dir" gives "my dir": octal 040 is 32, a space. A backslash without three
        // characters after it is copied as it is.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
            field[i + 1] <= '7') {
            out += static_cast<char>(std::strtol(field.substr(i + 1, 3).c_str(), nullptr, 8));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// The match must end at a whole name: "/mnt/a" contains "/mnt/a/x" but not "/mnt/ab". "/" is
// handled apart, since no second slash follows it.
bool Contains(const std::string& mountPoint, const std::string& path) {
    if (mountPoint == "/")
        return true;
    return path.compare(0, mountPoint.size(), mountPoint) == 0 &&
           (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

ShareKind KindOf(const std::string& type, const std::string& source, const std::string& mountPoint,
                 const std::string& path) {
    if (type == "nfs" || type == "nfs4")
        return ShareKind::Nfs;
    if (type == "cifs" || type == "smb3")
        return ShareKind::KernelSmb;
    // davfs2 mounts as plain "fuse", its server's address as the source.
    if (type == "davfs" || type == "fuse.davfs2" ||
        (type == "fuse" && (source.rfind("http://", 0) == 0 || source.rfind("https://", 0) == 0)))
        return ShareKind::Davfs;
    if (type == "fuse.sshfs")
        return ShareKind::Sshfs;
    if (type == "fuse.smbnetfs")
        return ShareKind::Smbnetfs;
    if (type == "fuse.gvfsd-fuse") {
        // One folder for each location: "smb-share:server=...", "dav:host=...".
        std::string location = path.substr(std::min(path.size(), mountPoint.size() + 1));
        // Under the mount point "/run/user/1000/gvfs", a path going on with "/dav:host=h/x" leaves
        // "dav:host=h". The mount point itself leaves an empty location, which ends as GvfsOther;
        // std::min keeps substr from throwing there.
        location = location.substr(0, location.find('/'));
        if (location.rfind("smb-share:", 0) == 0)
            return ShareKind::GvfsSmb;
        if (location.rfind("dav:", 0) == 0 || location.rfind("davs:", 0) == 0)
            return ShareKind::GvfsWebdav;
        return ShareKind::GvfsOther;
    }
    if (type == "fuseblk") // a disk: ntfs-3g, exfat-fuse
        return ShareKind::Local;
    // Must come after all the named FUSE types and "fuseblk", which begin with "fuse" as well.
    if (type.rfind("fuse", 0) == 0)
        return ShareKind::OtherFuse;
    return ShareKind::Local;
}

} // namespace

// Keeps the longest mount point that contains the path: for "/mnt/s/x", a mount on "/mnt/s" wins
// over "/", in whatever order they are listed.
ShareKind ShareKindFromMountInfo(const std::string& mountInfo, const std::string& path) {
    std::istringstream lines(mountInfo);
    std::string line;
    std::string best;
    ShareKind kind = ShareKind::Local;
    bool found = false;
    while (std::getline(lines, line)) {
        // "ID PARENT MAJ:MIN ROOT MOUNTPOINT OPTIONS [TAGS...] - TYPE SOURCE SUPEROPTIONS"
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string word; fields >> word;)
            words.push_back(word);
        // Six fixed fields come first, then any number of tags, so the type can only be found from
        // the dash. In "36 35 0:40 / /mnt rw shared:1 - nfs4 srv:/d rw" the dash is word 7, the
        // type word 8 and the source word 9.
        std::size_t dash = 6;
        while (dash < words.size() && words[dash] != "-")
            ++dash;
        if (words.size() < 5 || dash + 1 >= words.size())
            continue;
        // Unescaped only after the split, so a space in the name cannot break the field in two.
        const std::string mountPoint = Unescape(words[4]);
        // The last of equally long mount points is the one on top.
        if (!Contains(mountPoint, path) || (found && mountPoint.size() < best.size()))
            continue;
        best = mountPoint;
        found = true;
        kind = KindOf(words[dash + 1], dash + 2 < words.size() ? Unescape(words[dash + 2]) : "",
                      mountPoint, path);
    }
    return kind;
}

ShareKind ShareKindOf(const std::string& path) {
    char resolved[PATH_MAX];
    // Symbolic links are followed first, as the mount table knows only real paths.
    if (!realpath(path.c_str(), resolved))
        return ShareKind::Local;
    std::ifstream file("/proc/self/mountinfo");
    std::stringstream text;
    text << file.rdbuf();
    return ShareKindFromMountInfo(text.str(), resolved);
}

// Starts from the defaults of ShareFacts, and each case changes only what differs. Where
// writesByName is set, mayWriteByName is set too, so a caller may ask for the weaker fact alone.
ShareFacts ShareFactsOf(ShareKind kind) {
    ShareFacts facts;
    switch (kind) {
    case ShareKind::Local:
    case ShareKind::Nfs:
    case ShareKind::KernelSmb: // with the server's inode numbers, as mounted by default
        break;
    case ShareKind::GvfsSmb:
    case ShareKind::GvfsWebdav:
    case ShareKind::GvfsOther:
        facts.knowsIdentity = false;
        facts.writesByName = true;
        facts.mayWriteByName = true;
        break;
    case ShareKind::Smbnetfs:
        facts.knowsIdentity = false;
        facts.mayWriteByName = true;
        break;
    case ShareKind::Sshfs:
        facts.knowsIdentity = false;
        facts.asksBehindTheWrite = true;
        break;
    case ShareKind::Davfs:
    case ShareKind::OtherFuse: // unknown: told by its bytes, as the others
        facts.knowsIdentity = false;
        break;
    }
    return facts;
}
