// The commands that create, fill and close the archive from the form.
#include "student_archive.h"

#include "archive_messages.h"
#include "tabulo_frame.h"

#include <cstdio>
#include <memory>
#include <wx/filefn.h>
#include <wx/intl.h>
#include <wx/menuitem.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

namespace {

// On a network share every call waits on the server: over a slow link the
// window shows it is busy, not frozen. Never around a box.
class ShareWait {
public:
    explicit ShareWait(ShareKind share) {
        if (IsNetworkShare(share))
            busy = std::make_unique<wxBusyCursor>();
    }

private:
    std::unique_ptr<wxBusyCursor> busy;
};

} // namespace

void ReadRecordFromForm(const TabuloFrame& frame) {
    // UTF-8 whatever the locale: a locale-dependent conversion would drop
    // every accented name in the default "C" locale.
    currentRecord.firstName = frame.nameText->GetValue().utf8_string();
    currentRecord.surname = frame.surnameText->GetValue().utf8_string();
    currentRecord.schoolClass = frame.classText->GetValue().utf8_string();
    currentRecord.section = frame.sectionText->GetValue().utf8_string();
    currentRecord.birthDate = frame.birthDateText->GetValue().utf8_string();
}

void TabuloFrame::ShowArchiveMessage(const wxString& message, const wxString& caption, long icon) {
    wxMessageBox(message, caption, wxOK | icon, this);
}

bool TabuloFrame::AskArchiveQuestion(const wxString& message, const wxString& caption,
                                     const wxString& yes, const wxString& no) {
    wxMessageDialog dialog(this, message, caption, wxYES_NO | wxNO_DEFAULT | wxICON_WARNING);
    dialog.SetYesNoLabels(yes, no);
    return dialog.ShowModal() == wxID_YES;
}

bool TabuloFrame::ReportArchiveInUse(const std::string& keptAs) {
    const ArchiveHolder& holder = archiveStream.GetHolder();
    const wxString message = InUseMessage(holder, FromBytes(archiveStream.GetPath()), keptAs);
    if (!MayBeTakenOver(holder)) {
        ShowArchiveMessage(message, _("Archivio in uso"), wxICON_WARNING);
        return false;
    }
    return AskArchiveQuestion(message + "\n\n" + TakeOverQuestion(), _("Archivio in uso"),
                              _(L"Prendi l'archivio"), _("Annulla"));
}

void TabuloFrame::OnCreateArchive(wxCommandEvent& /*event*/) {
    // Never an archive in another folder than the one the program was started on.
    if (ReportUnusableFolder())
        return;
    // A WebDAV client keeps the file here and sends it only when it is
    // closed: no insert can have its record on the server before the form
    // clears, and the user is to know before typing the first one.
    const ShareKind share = ShareKindOf(".");
    if (IsWebdav(share) && !AskArchiveQuestion(WebdavQuestion(wxGetCwd()), _("Cartella WebDAV"),
                                               _("Continua"), _("Annulla")))
        return;

    std::string keptAs;
    int err = 0;
    {
        ShareWait wait(share);
        err = OpenArchive(&keptAs);
    }
    // Each answer counts, also when someone else took the archive between
    // the question and the next try: then the question is asked anew.
    while (err == ARCHIVE_IN_USE) {
        if (!ReportArchiveInUse(keptAs))
            return;
        ShareWait wait(share);
        err = archiveStream.Open(ARCHIVE_FILE_NAME, &keptAs, archiveStream.GetHolder().lockText);
    }
    if (err) {
        // Leave the command available: the user can fix the cause and retry.
        ShowArchiveMessage(CreateErrorMessage(err, archiveStream, keptAs), _("Errore"),
                           wxICON_ERROR);
        return;
    }
    EnableEntryFields(true);
    createArchiveItem->Enable(false);
    // Keys typed while a slow disk held the command up are already queued:
    // they must find the focus in the form. The menu, closing, may hand the
    // focus back to where it was, so look again once it has, without taking
    // it from a field the typing has reached by then.
    nameText->SetFocus();
    CallAfter([this] {
        if (!IsEntryField(FindFocus()))
            nameText->SetFocus();
    });
    if (keptAs.empty())
        ShowStatus(wxString::Format(_("Archivio: %s"), FromBytes(archiveStream.GetPath())));
    else
        ShowStatus(
            wxString::Format(_("Archivio precedente conservato come %s"), FromBytes(keptAs)));
}

bool TabuloFrame::IsEntryField(const wxWindow* window) const {
    return window && (window == nameText || window == surnameText || window == classText ||
                      window == sectionText || window == birthDateText);
}

void TabuloFrame::ReportArchiveLoss(bool recordInForm) {
    createArchiveItem->Enable(true);
    ShowStatus(_("Nessun archivio aperto"));
    ShowArchiveMessage(LossMessage(archiveStream, recordInForm), _("Attenzione"), wxICON_WARNING);
}

void TabuloFrame::OnInsert(wxCommandEvent& /*event*/) {
    switch (archiveStream.GetState()) {
    case ArchiveStream::State::Unopened:
    case ArchiveStream::State::Lost:
        ShowArchiveMessage(_("Nessun archivio aperto: scegliere \"Crea Archivio\" dal menu File."),
                           _("Attenzione"), wxICON_WARNING);
        return;
    case ArchiveStream::State::Closed:
        ShowArchiveMessage(_(L"L'archivio è stato chiuso con \"Fine\": il record non è stato "
                             L"salvato. Per un nuovo archivio, avviare di nuovo Tabulo."),
                           _("Attenzione"), wxICON_WARNING);
        return;
    case ArchiveStream::State::Open:
        break;
    }

    wxWindow* const focused = FindFocus();
    ReadRecordFromForm(*this);
    int err = 0;
    {
        ShareWait wait(archiveStream.GetShare());
        err = AppendRecord();
    }
    if (err) {
        ReportInsertError(err, focused);
        return;
    }
    // "Nome" is emptied before it takes the focus and the other fields after:
    // a screen reader (Orca) that hears of a change in the focused field
    // before the focus itself silently takes the focus as known, and would
    // never say where it went.
    nameText->SetValue(wxEmptyString);
    nameText->SetFocus();
    ClearEntryFields();
    ShowRecordCount();
}

void TabuloFrame::ReportInsertError(int err, wxWindow* focused) {
    // The form keeps the record, so it can be saved once the cause is gone.
    if (archiveStream.GetState() == ArchiveStream::State::Lost)
        ReportArchiveLoss(true);
    else
        ShowArchiveMessage(InsertErrorMessage(err, archiveStream), _("Errore"), wxICON_ERROR);
    if (focused)
        focused->SetFocus();
}

void TabuloFrame::ShowRecordCount() {
    ShowStatus(wxString::Format(_("Record salvati: %lu"),
                                static_cast<unsigned long>(archiveStream.GetRecordCount())));
}

void TabuloFrame::OnCancel(wxCommandEvent& /*event*/) {
    ClearEntryFields();
    nameText->SetFocus();
}

void TabuloFrame::OnDone(wxCommandEvent& /*event*/) {
    if (!archiveStream.IsOpen())
        return;
    if (CloseAndReport())
        ShowStatus(wxString::Format(_("Archivio chiuso: %lu record"),
                                    static_cast<unsigned long>(archiveStream.GetRecordCount())));
}

void TabuloFrame::CloseArchiveOnExit() {
    // Records of a file deleted meanwhile would go with the process: they
    // are copied out, and the box says where, before the window goes.
    CloseAndReport();
}

bool TabuloFrame::CloseAndReport() {
    if (!archiveStream.IsOpen())
        return false;
    int err = 0;
    {
        ShareWait wait(archiveStream.GetShare());
        err = CloseArchive();
    }
    if (archiveStream.GetState() == ArchiveStream::State::Lost) {
        ReportArchiveLoss(false);
        return false;
    }
    const wxString message = CloseMessage(err, archiveStream);
    if (archiveStream.HasPartialTail())
        ShowArchiveMessage(message, _("Attenzione"), wxICON_WARNING);
    else if (!message.empty())
        ShowArchiveMessage(message, _("Errore"), wxICON_ERROR);
    return true;
}

void CloseArchiveAtSessionEnd() {
    if (!archiveStream.IsOpen())
        return;
    const int err = CloseArchive();
    const wxString message = archiveStream.GetState() == ArchiveStream::State::Lost
                                 ? LossMessage(archiveStream, false)
                                 : CloseMessage(err, archiveStream);
    if (!message.empty())
        std::fprintf(stderr, "tabulo: %s\n", message.utf8_str().data());
}

void TabuloFrame::OnViewData(wxCommandEvent& /*event*/) {}
