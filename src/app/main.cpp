// Program entry: enters the folder it is started on, then hands over to the
// toolkit, whose declaration supplies everything else.
#include "start_folder.h"
#include "tabulo_app.h"

wxIMPLEMENT_APP_NO_MAIN(TabuloApp);

int main(int argc, char** argv) {
    // Before the toolkit starts: it hands arguments on re-encoded in the
    // locale's character set, and a folder's name is bytes.
    startFolder = EnterStartFolder(argc, argv);
    return wxEntry(argc, argv);
}
