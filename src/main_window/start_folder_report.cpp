// The folder the archive goes in: named before Crea Archivio, and refused
// when the folder the program was started on could not be entered.
//
// Texts with accented letters are wide literals: the toolkit reads narrow
// ones through the C locale, where "à" would come out empty.
#include "tabulo_frame.h"

#include "tabulo_status_bar.h"

#include <climits>
#include <unistd.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>

void TabuloFrame::ShowArchiveFolder() {
    // So the person sees she is in the right folder before she types.
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd))
        return;
    // Paths are bytes; shown as UTF-8, as the archive's path is.
    SetStatusText(wxString::Format(_(L"L'archivio sarà creato in %s"), wxString::FromUTF8(cwd)));
}

void TabuloFrame::RefuseStartFolder(const wxString& folder, const wxString& problem) {
    folderProblem = problem;
    SetStatusText(wxString::Format(_("Cartella non disponibile: %s"), folder));
    ReportUnusableFolder();
}

bool TabuloFrame::ReportUnusableFolder() {
    if (folderProblem.empty())
        return false;
    wxMessageBox(folderProblem + "\n\n" +
                     _(L"Nessun archivio viene creato in un'altra cartella. Per lavorare in una "
                       L"cartella, chiudere Tabulo e avviarlo di nuovo su quella (in File: clic "
                       L"destro sulla cartella, Apri con, Tabulo)."),
                 _("Cartella non disponibile"), wxOK | wxICON_ERROR, this);
    return true;
}
