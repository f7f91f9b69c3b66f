#include "tabulo_frame.h"

#include <cstdlib>
#include <wx/intl.h>
#include <wx/msgdlg.h>

wxString BuildInfoText() {
    wxString info = wxVERSION_STRING;
    info << "-Linux";
    info << "-Unicode build";
    return info;
}

void TabuloFrame::OnAbout(wxCommandEvent& /*event*/) {
    wxMessageBox(BuildInfoText(), _("Welcome to..."), wxOK | wxCENTRE);
}

void TabuloFrame::OnQuit(wxCommandEvent& /*event*/) {
    Close();
    // Every insert is already on disk; exit() still closes the archive.
    std::exit(0);
}

void TabuloFrame::OnClose(wxCloseEvent& /*event*/) {
    // Nothing to ask: every saved record is already on disk.
    CloseArchiveOnExit();
    Destroy();
}
