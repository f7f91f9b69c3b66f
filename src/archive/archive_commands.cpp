// The commands that create, fill and close the archive from the form.
//
// Texts with accented letters are wide literals: the toolkit reads narrow
// ones through the C locale, where "è" would come out empty.
#include "student_archive.h"

#include "tabulo_frame.h"

#include <cstring>
#include <wx/intl.h>
#include <wx/menuitem.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

namespace {

// Paths and system messages are bytes; show them as UTF-8, as the file is written.
wxString FromBytes(const std::string& bytes) { return wxString::FromUTF8(bytes); }

wxString Reason(int err) { return wxString::FromUTF8(std::strerror(err)); }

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

void TabuloFrame::OnCreateArchive(wxCommandEvent& /*event*/) {
    std::string keptAs;
    if (const int err = OpenArchive(&keptAs)) {
        // Leave the command available: the user can fix the cause and retry.
        ShowArchiveMessage(wxString::Format(_("Impossibile creare l'archivio %s: %s"),
                                            FromBytes(archiveStream.GetPath()), Reason(err)),
                           _("Errore"), wxICON_ERROR);
        return;
    }
    EnableEntryFields(true);
    createArchiveItem->Enable(false);
    if (keptAs.empty())
        SetStatusText(wxString::Format(_("Archivio: %s"), FromBytes(archiveStream.GetPath())));
    else
        SetStatusText(
            wxString::Format(_("Archivio precedente conservato come %s"), FromBytes(keptAs)));
    // After the menu has closed, or it hands the focus back to where it was.
    CallAfter([this] { nameText->SetFocus(); });
}

void TabuloFrame::OnInsert(wxCommandEvent& /*event*/) {
    switch (archiveStream.GetState()) {
    case ArchiveStream::State::Unopened:
        ShowArchiveMessage(_("Nessun archivio aperto: scegliere \"Crea Archivio\" dal menu File."),
                           _("Attenzione"), wxICON_WARNING);
        return;
    case ArchiveStream::State::Closed:
        ShowArchiveMessage(
            _(L"L'archivio è stato chiuso con \"Fine\": il record non è stato salvato."),
            _("Attenzione"), wxICON_WARNING);
        return;
    case ArchiveStream::State::Open:
        break;
    }

    wxWindow* const focused = FindFocus();
    ReadRecordFromForm(*this);
    if (const int err = AppendRecord()) {
        // Keep the form as typed so the record can be saved once the cause is gone.
        ShowArchiveMessage(
            wxString::Format(
                _(L"Impossibile scrivere nell'archivio %s: %s. Il record non è stato salvato."),
                FromBytes(archiveStream.GetPath()), Reason(err)),
            _("Errore"), wxICON_ERROR);
        if (focused)
            focused->SetFocus();
        return;
    }
    ClearEntryFields();
    SetStatusText(wxString::Format(_("Record salvati: %lu"),
                                   static_cast<unsigned long>(archiveStream.GetRecordCount())));
    nameText->SetFocus();
}

void TabuloFrame::OnCancel(wxCommandEvent& /*event*/) {
    ClearEntryFields();
    nameText->SetFocus();
}

void TabuloFrame::OnDone(wxCommandEvent& /*event*/) {
    if (!archiveStream.IsOpen())
        return;
    if (const int err = CloseArchive()) {
        ShowArchiveMessage(wxString::Format(_("Impossibile chiudere l'archivio %s: %s"),
                                            FromBytes(archiveStream.GetPath()), Reason(err)),
                           _("Errore"), wxICON_ERROR);
    }
    SetStatusText(wxString::Format(_("Archivio chiuso: %lu record"),
                                   static_cast<unsigned long>(archiveStream.GetRecordCount())));
}

void TabuloFrame::OnViewData(wxCommandEvent& /*event*/) {}
