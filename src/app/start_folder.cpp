// Texts with accented letters are wide literals: the toolkit reads narrow
// ones through the C locale, where "è" would come out empty.
#include "start_folder.h"

#include "file_io.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/intl.h>
#include <wx/string.h>

// Tries to enter the folder named on the command line and keeps the outcome as plain data, so that
// a failure can be put into words later. EnterStartFolder records the path and the errno;
// StartFolderProblem turns them into a sentence, with Why supplying the reason. The wording passes
// through the translation lookup, so it follows whichever catalogs are loaded when it is asked
// for.
StartFolder startFolder;

StartFolder EnterStartFolder(int argc, char** argv) {
    StartFolder folder;
    if (argc < 2 || argv[1][0] == '-' || argv[1][0] == '\0')
        return folder;
    folder.path = argv[1];
    if (::chdir(argv[1]) == 0)
        return folder;
    // Saved before stat runs, which may overwrite errno.
    folder.error = errno;
    struct stat st = {};
    // If stat fails too, isFile stays false and the saved errno alone gives the reason.
    folder.isFile = ::stat(argv[1], &st) == 0 && !S_ISDIR(st.st_mode);
    return folder;
}

namespace {

wxString Why(const StartFolder& folder) {
    // Comes before the errno cases: chdir on a plain file gives ENOTDIR, which below blames only a
    // part of the path.
    if (folder.isFile)
        return _(L"non è una cartella ma un file");
    if (IsNetworkError(folder.error) || folder.error == EIO)
        return _(L"la cartella condivisa non risponde (rete o server non raggiungibili)");
    switch (folder.error) {
    case ENOENT:
        return _(L"questa cartella non esiste (è stata spostata, rinominata o cancellata, o la "
                 L"cartella condivisa non è collegata)");
    case ENOTDIR:
        return _(L"una parte del suo percorso non è una cartella");
    case EACCES:
    case EPERM:
        return _(L"non si ha il permesso di entrarvi");
    case ELOOP:
        return _(L"il suo percorso gira in tondo fra collegamenti");
    case ENAMETOOLONG:
        return _(L"il suo percorso è troppo lungo");
    default: {
        // NULL for a number it has no name for; the number is still shown.
        const char* const name = strerrorname_np(folder.error);
        return wxString::Format(_(L"non vi si può entrare (errore del sistema %s, %d)"),
                                name ? name : "", folder.error);
    }
    }
}

} // namespace

wxString StartFolderProblem(const StartFolder& folder) {
    if (folder.error == 0)
        return wxString();
    // Paths are bytes; show them as UTF-8, as the archive's are shown.
    return wxString::Format(_(L"Tabulo è stato avviato sulla cartella %s, ma %s."),
                            wxString::FromUTF8(folder.path), Why(folder));
}
