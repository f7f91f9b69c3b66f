#include "tabulo_app.h"

#include "desktop_language.h"
#include "session_end.h"
#include "start_folder.h"
#include "tabulo_frame.h"

#include <wx/image.h>

bool TabuloApp::OnInit() {
    // The base OnInit is skipped on purpose: it would parse the command line and
    // answer unknown arguments with a usage text; the program takes no options.
    // The menus speak the desktop's language before the window is built.
    UseDesktopLanguage();
    wxInitAllImageHandlers();
    auto* frame = new TabuloFrame(nullptr, wxID_ANY);
    frame->Show();
    SetTopWindow(frame);
    SessionEnd::Watch();
    // A folder that could not be entered is said over the window, once it
    // is on screen; the window still opens, so the person learns why.
    const wxString problem = StartFolderProblem(startFolder);
    if (!problem.empty())
        frame->CallAfter([frame, problem] {
            frame->RefuseStartFolder(wxString::FromUTF8(startFolder.path), problem);
        });
    // Records an earlier session could not leave whole in its archive, once
    // the window is up.
    frame->CallAfter([frame] { frame->ReportLeftCopies(); });
    return true;
}
