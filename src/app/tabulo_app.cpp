#include "tabulo_app.h"

#include "tabulo_frame.h"

#include <wx/image.h>

bool TabuloApp::OnInit() {
    // The base OnInit is skipped on purpose: it would parse the command line and
    // answer unknown arguments with a usage text; the program takes no options.
    wxInitAllImageHandlers();
    auto* frame = new TabuloFrame(nullptr, wxID_ANY);
    frame->Show();
    SetTopWindow(frame);
    return true;
}
