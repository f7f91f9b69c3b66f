// Prints what the archive takes the folder PATH to be able to tell, for the
// share suite to hold against what the share's real server shows.
#include "gvfs_file.h"
#include "share_kind.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: share_facts PATH\n");
        return 2;
    }
    const ShareFacts facts = ShareFactsOf(ShareKindOf(argv[1]));
    std::printf("knowsIdentity=%d\n", facts.knowsIdentity ? 1 : 0);
    std::printf("writesByName=%d\n", facts.writesByName ? 1 : 0);
    std::printf("asksBehindTheWrite=%d\n", facts.asksBehindTheWrite ? 1 : 0);
    // The archive writes through gvfs's own file where GIO reaches it.
    std::printf("gvfsFile=%d\n", GvfsFile::Reaches(argv[1]) ? 1 : 0);
    return 0;
}
