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
    if (!SettleSentRecord())
        return;
    wxMessageBox(BuildInfoText(), _("Welcome to..."), wxOK | wxCENTRE);
}

void TabuloFrame::OnQuit(wxCommandEvent& /*event*/) {
    // A record the share said no to is back in the form: it stays open.
    if (!SettleSentRecord())
        return;
    Close();
    // Every insert is already on disk; exit() still closes the archive.
    std::exit(0);
}

void TabuloFrame::OnClose(wxCloseEvent& event) {
    // Nothing to ask: every saved record is already on disk. Only a record
    // the share has just said no to, back in the form, keeps the window.
    if (!SettleSentRecord() && event.CanVeto()) {
        event.Veto();
        return;
    }
    CloseArchiveOnExit();
    Destroy();
}
