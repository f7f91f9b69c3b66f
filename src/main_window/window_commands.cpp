#include "tabulo_frame.h"

#include "share_call.h"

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
    // Put off while a command waits on the share: the window closes once it is done.
    if (!Close())
        return;
    // Every insert is already on disk; exit() still closes the archive.
    std::exit(0);
}

void TabuloFrame::OnClose(wxCloseEvent& event) {
    // Asked while a command waits on the share: the wait ends as "Smetti di
    // attendere" ends it, and the window closes once the command is done.
    if (shareCall->IsWaiting()) {
        shareCall->StopWaiting();
        CallAfter([this] { Close(); });
        event.Veto();
        return;
    }
    // Nothing to ask: every saved record is already on disk.
    CloseArchiveOnExit();
    Destroy();
}
