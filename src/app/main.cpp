// Program entry: enters the folder it is started on, then hands over to the
// toolkit, whose declaration supplies everything else.
#include "start_folder.h"
#include "tabulo_app.h"

#include <wx/log.h>

wxIMPLEMENT_APP_NO_MAIN(TabuloApp);

int main(int argc, char** argv) {
    // Before the toolkit starts: it hands arguments on re-encoded in the
    // locale's character set, and a folder's name is bytes.
    startFolder = EnterStartFolder(argc, argv);
    // The toolkit's debug notes (its focus bookkeeping, when a compositor
    // reports a focus change late) are for its own developers: the user's
    // terminal gets its warnings and errors only.
    wxLog::SetLogLevel(wxLOG_Info);
    return wxEntry(argc, argv);
}
