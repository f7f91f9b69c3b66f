// The commands that create, fill and close the archive from the form.
//
// Texts with accented letters are wide literals: the toolkit reads narrow
// ones through the C locale, where "è" would come out empty.
#include "student_archive.h"

#include "tabulo_frame.h"

#include <cerrno>
#include <cstring>
#include <wx/intl.h>
#include <wx/menuitem.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

namespace {

// Paths are bytes; show them as UTF-8, as the file is written.
wxString FromBytes(const std::string& bytes) { return wxString::FromUTF8(bytes); }

// A shared folder (NFS, SMB, sshfs) whose server or network is down: trying
// again once it is back is all it takes.
bool IsNetworkError(int err) {
    switch (err) {
    case ENOTCONN:
    case ETIMEDOUT:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENETDOWN:
    case ENETUNREACH:
    case ECONNRESET:
    case ECONNABORTED:
        return true;
    default:
        return false;
    }
}

// Why a file operation failed, in the form's language whatever the locale:
// the failures an office meets are worded here, rarer ones keep the system's text.
wxString Reason(int err) {
    if (IsNetworkError(err))
        return _("la cartella condivisa non risponde (rete o server non raggiungibili)");
    switch (err) {
    case ENOSPC:
        return _(L"il disco è pieno");
    case EDQUOT:
        return _(L"lo spazio concesso sul disco (quota) è esaurito");
    case EROFS:
        return _(L"il disco è di sola lettura");
    case EACCES:
    case EPERM:
        return _("permesso negato");
    case EIO:
        return _("errore di lettura o scrittura sul disco");
    case EEXIST:
        return _(L"al suo posto c'è un file speciale che non può essere un archivio");
    case EISDIR:
        return _(L"al suo posto c'è una cartella");
    case ARCHIVE_IN_USE:
        return _(L"è in uso in un'altra finestra di Tabulo");
    case ARCHIVE_DELETED:
    case ARCHIVE_MOVED:
    case ARCHIVE_REPLACED:
    case ARCHIVE_CHANGED:
    case ARCHIVE_GONE:
        return _(L"il file è stato cambiato da un altro programma");
    default:
        return wxString::FromUTF8(std::strerror(err));
    }
}

// An archive line as the user typed it, to be found in the file.
wxString RecordText(const std::string& line) {
    wxString text = FromBytes(line);
    text.Trim();
    text.Replace("\t", ", ");
    return text;
}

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
    const int err = OpenArchive(&keptAs);
    if (err == ARCHIVE_IN_USE) {
        ShowArchiveMessage(
            wxString::Format(
                _(L"L'archivio %s è in uso in un'altra finestra di Tabulo, su questo o su un "
                  L"altro computer: nella cartella non è stato cambiato nulla.\n\nChiuderlo "
                  L"in quella finestra con \"Fine\" e poi scegliere di nuovo \"Crea Archivio\", "
                  L"oppure avviare Tabulo in un'altra cartella."),
                FromBytes(archiveStream.GetPath())),
            _("Attenzione"), wxICON_WARNING);
        return;
    }
    if (err) {
        // Leave the command available: the user can fix the cause and retry.
        wxString message = wxString::Format(_("Impossibile creare l'archivio %s: %s."),
                                            FromBytes(archiveStream.GetPath()), Reason(err));
        if (IsNetworkError(err))
            message += " " + wxString(_("Controllare la rete, poi scegliere di nuovo \"Crea "
                                        "Archivio\" dal menu File."));
        ShowArchiveMessage(message, _("Errore"), wxICON_ERROR);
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
    const ArchiveLoss& loss = archiveStream.GetLoss();
    const wxString archive = FromBytes(archiveStream.GetPath());
    const unsigned long saved = static_cast<unsigned long>(archiveStream.GetRecordCount());
    wxString message;
    switch (loss.what) {
    case ARCHIVE_DELETED:
        message =
            wxString::Format(_(L"Il file %s è stato cancellato da un altro programma."), archive);
        break;
    case ARCHIVE_REPLACED:
        message = wxString::Format(
            _(L"Il file %s è stato sostituito da un altro programma (per esempio un editor che "
              L"lo ha salvato)."),
            archive);
        break;
    case ARCHIVE_GONE:
        message = wxString::Format(_(L"Il file %s è stato tolto dalla cartella condivisa, "
                                     L"probabilmente da un altro computer."),
                                   archive);
        break;
    case ARCHIVE_MOVED:
        message = wxString::Format(
            _(L"Il file %s è stato spostato o rinominato da un altro programma."), archive);
        break;
    default:
        message = wxString::Format(
            _(L"Il file %s è stato modificato da un altro programma: Tabulo non vi scrive più, "
              L"per non mescolare i record con le modifiche. I record salvati finora sono in %s "
              L"come l'altro programma lo ha lasciato."),
            archive, archive);
        break;
    }
    message += " ";
    if (loss.what == ARCHIVE_MOVED) {
        if (!loss.movedTo.empty())
            message += wxString::Format(_(L"I %lu record salvati finora sono ora in %s."), saved,
                                        FromBytes(loss.movedTo));
        else
            message +=
                wxString::Format(_(L"I %lu record salvati finora sono nel file spostato."), saved);
    } else if (loss.what != ARCHIVE_CHANGED) {
        if (!loss.rescuedAs.empty())
            message += wxString::Format(
                _(L"I %lu record salvati finora sono stati copiati in %s, nella stessa cartella."),
                saved, FromBytes(loss.rescuedAs));
        else if (loss.rescueError && loss.what == ARCHIVE_GONE)
            // The server no longer serves what it removed.
            message += wxString::Format(
                _(L"I %lu record salvati finora erano in quel file e sono stati cancellati con "
                  L"esso sul server: chi gestisce il server può dire se ne conserva una copia "
                  L"(cestino o istantanee)."),
                saved);
        else if (loss.rescueError)
            message +=
                wxString::Format(_(L"Impossibile copiare altrove i %lu record salvati finora: %s."),
                                 saved, Reason(loss.rescueError));
        else
            message += _(L"Non conteneva ancora nessun record.");
    }
    if (recordInForm)
        message += "\n\n" + wxString(_(L"Il record nel modulo non è stato salvato."));
    message += " " + wxString(_(L"Per continuare in un nuovo archivio, scegliere \"Crea "
                                L"Archivio\" dal menu File."));
    createArchiveItem->Enable(true);
    ShowStatus(_("Nessun archivio aperto"));
    ShowArchiveMessage(message, _("Attenzione"), wxICON_WARNING);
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
    const int err = AppendRecord();
    if (IsArchiveLoss(err)) {
        ReportArchiveLoss(true);
        if (focused)
            focused->SetFocus();
        return;
    }
    if (err) {
        // Keep the form as typed so the record can be saved once the cause is gone.
        wxString message = wxString::Format(_("Impossibile scrivere nell'archivio %s: %s."),
                                            FromBytes(archiveStream.GetPath()), Reason(err));
        // Some of the line, or all of it, may be in the file: never say flatly
        // that it is not.
        if (archiveStream.HasPartialTail())
            message += " " + wxString(_(L"Il record non risulta salvato, ma l'archivio potrebbe "
                                        L"terminare con una copia non confermata, intera o "
                                        L"incompleta, di questo record: Tabulo la toglie prima "
                                        L"di salvare il record successivo, o alla chiusura."));
        else
            message += " " + wxString(_(L"Il record non è stato salvato."));
        if (IsNetworkError(err))
            message += " " + wxString(_("Controllare la rete, poi premere di nuovo Inserisci."));
        ShowArchiveMessage(message, _("Errore"), wxICON_ERROR);
        if (focused)
            focused->SetFocus();
        return;
    }
    // "Nome" is emptied before it takes the focus and the other fields after:
    // a screen reader (Orca) that hears of a change in the focused field
    // before the focus itself silently takes the focus as known, and would
    // never say where it went.
    nameText->SetValue(wxEmptyString);
    nameText->SetFocus();
    ClearEntryFields();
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
    if (IsArchiveLoss(archiveStream.Check())) {
        ReportArchiveLoss(false);
        return;
    }
    CloseAndReport();
    ShowStatus(wxString::Format(_("Archivio chiuso: %lu record"),
                                static_cast<unsigned long>(archiveStream.GetRecordCount())));
}

void TabuloFrame::CloseArchiveOnExit() {
    // Records of a file deleted meanwhile would go with the process: copy
    // them out, and say where, before the window goes.
    if (archiveStream.IsOpen() && IsArchiveLoss(archiveStream.Check()))
        ReportArchiveLoss(false);
    CloseAndReport();
}

void TabuloFrame::CloseAndReport() {
    const bool wasOpen = archiveStream.IsOpen();
    const int err = CloseArchive();
    if (!wasOpen)
        return;
    const wxString archive = FromBytes(archiveStream.GetPath());
    if (archiveStream.HasPartialTail()) {
        // A failed insert's line could not be taken back: the user is to
        // look at the end of the file, not to believe it holds nothing.
        ShowArchiveMessage(
            wxString::Format(_(L"Impossibile togliere dalla fine dell'archivio %s la copia non "
                               L"confermata del record \"%s\": %s. Controllare l'ultima riga "
                               L"del file: se è quel record, intero, è salvato; altrimenti va "
                               L"tolta o corretta."),
                             archive, RecordText(archiveStream.GetUnconfirmedLine()), Reason(err)),
            _("Attenzione"), wxICON_WARNING);
    } else if (err) {
        ShowArchiveMessage(
            wxString::Format(_("Impossibile chiudere l'archivio %s: %s."), archive, Reason(err)),
            _("Errore"), wxICON_ERROR);
    }
}

void TabuloFrame::OnViewData(wxCommandEvent& /*event*/) {}
