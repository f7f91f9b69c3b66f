// The commands that create, fill and close the archive from the form.
//
// Texts with accented letters are wide literals: the toolkit reads narrow
// ones through the C locale, where "è" would come out empty.
#include "student_archive.h"

#include "file_io.h"
#include "lock_file.h"
#include "share_kind.h"
#include "tabulo_frame.h"

#include <cerrno>
#include <cstring>
#include <wx/filefn.h>
#include <wx/intl.h>
#include <wx/menuitem.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

namespace {

// Paths are bytes; show them as UTF-8, as the file is written.
wxString FromBytes(const std::string& bytes) { return wxString::FromUTF8(bytes); }

// Why a file operation failed, in the form's language whatever the locale:
// never the system's English text.
wxString Reason(int err, ShareKind share = ShareKind::Local) {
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
        // davfs2 answers so for a file its server has locked for someone else.
        if (share == ShareKind::Davfs)
            return _(L"il server WebDAV tiene il file bloccato, probabilmente perché è aperto "
                     L"su un altro computer");
        return _("permesso negato");
    case EIO:
        if (IsNetworkShare(share))
            return _(L"la cartella condivisa non ha risposto (errore di comunicazione con il "
                     L"server)");
        return _("errore di lettura o scrittura sul disco");
    case EINVAL:
        if (IsNetworkShare(share))
            return _(L"la cartella condivisa ha rifiutato l'operazione (collegamento con il "
                     L"server interrotto)");
        return _(L"il file system ha rifiutato l'operazione");
    case EBUSY:
        return _(L"il file è occupato da un'altra operazione");
    case EAGAIN:
        return _(L"il file è momentaneamente non disponibile");
    case ESTALE:
        return _(L"il file non esiste più sul server");
    case ENOENT:
        return _(L"il file o la cartella non esiste più");
    case ENOTDIR:
        return _(L"una parte del percorso non è una cartella");
    case ENAMETOOLONG:
        return _(L"il percorso è troppo lungo");
    case EMFILE:
    case ENFILE:
        return _(L"ci sono troppi file aperti");
    case ENOMEM:
        return _(L"la memoria è esaurita");
    case EFBIG:
        return _(L"il file è diventato troppo grande");
    case ENOLCK:
        return _(L"il blocco del file non è disponibile");
    case EOPNOTSUPP:
        if (IsWebdav(share))
            return _(L"il collegamento WebDAV non permette di aggiungere righe a un file che c'è "
                     L"già");
        return _(L"la cartella non permette questa operazione");
    case EEXIST:
        return _(L"al suo posto c'è un file speciale che non può essere un archivio");
    case EISDIR:
        return _(L"al suo posto c'è una cartella");
    case ARCHIVE_IN_USE:
        return _(L"è in uso in un altro programma");
    case ARCHIVE_NAME_STALE:
        return _(L"la cartella condivisa mostra ancora il file di prima, già tolto sul server "
                 L"(la sua copia su questo computer si aggiorna entro qualche secondo)");
    case ARCHIVE_TAKEN:
        return _(L"un altro programma ha preso l'archivio");
    case ARCHIVE_DELETED:
    case ARCHIVE_MOVED:
    case ARCHIVE_REPLACED:
    case ARCHIVE_CHANGED:
    case ARCHIVE_GONE:
        return _(L"il file è stato cambiato da un altro programma");
    default: {
        const char* const name = strerrorname_np(err);
        return wxString::Format(_("errore del sistema %s (%d)"), name ? name : "", err);
    }
    }
}

// Failures that mend themselves within moments: the user is to try again.
bool IsPassing(int err) { return err == EBUSY || err == EAGAIN || err == ARCHIVE_NAME_STALE; }

// The person and the computer a lock names, for a sentence: "Mario Rossi
// (utente mario) sul computer pc2 dal 17.12.2026 10:00".
wxString HolderText(const ArchiveHolder& holder) {
    const LockFileEntry& entry = holder.entry;
    const wxString name = FromBytes(PersonName(entry));
    const wxString account = FromBytes(entry.account);
    wxString text;
    if (name.empty())
        text = account.empty() ? wxString(_("un utente sconosciuto")) : account;
    else if (account.empty() || account == name)
        text = name;
    else
        text = wxString::Format(_("%s (utente %s)"), name, account);
    if (holder.thisComputer)
        text += " " + wxString(_("su questo computer"));
    else if (!entry.host.empty())
        text += " " + wxString::Format(_("sul computer %s"), FromBytes(entry.host));
    if (!entry.since.empty())
        text += " " + wxString::Format(_("dal %s"), FromBytes(entry.since));
    return text;
}

// Who has the archive now, as the start of a sentence.
wxString HolderSentence(const ArchiveHolder& holder, const wxString& archive) {
    switch (holder.kind) {
    case ArchiveHolder::Kind::LibreOffice:
        return wxString::Format(_(L"L'archivio %s è aperto in LibreOffice da %s"), archive,
                                HolderText(holder));
    case ArchiveHolder::Kind::Tabulo:
        if (!holder.entry.account.empty() || !holder.entry.host.empty())
            return wxString::Format(_(L"L'archivio %s è aperto in Tabulo da %s"), archive,
                                    HolderText(holder));
        return wxString::Format(
            _(L"L'archivio %s è in uso in un'altra finestra di Tabulo su questo computer"),
            archive);
    case ArchiveHolder::Kind::Program:
        return wxString::Format(_(L"L'archivio %s è bloccato dal programma %s (processo %ld) su "
                                  L"questo computer"),
                                archive,
                                holder.program.empty() ? wxString("?") : FromBytes(holder.program),
                                holder.pid);
    case ArchiveHolder::Kind::Unknown:
    case ArchiveHolder::Kind::None:
        break;
    }
    return wxString::Format(_(L"L'archivio %s è riservato da un file di blocco (%s) che non dice "
                              L"chi lo ha aperto"),
                            archive, FromBytes(LockFileName(ARCHIVE_FILE_NAME)));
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

bool TabuloFrame::AskArchiveQuestion(const wxString& message, const wxString& caption,
                                     const wxString& yes, const wxString& no) {
    wxMessageDialog dialog(this, message, caption, wxYES_NO | wxNO_DEFAULT | wxICON_WARNING);
    dialog.SetYesNoLabels(yes, no);
    return dialog.ShowModal() == wxID_YES;
}

bool TabuloFrame::ReportArchiveInUse() {
    const ArchiveHolder& holder = archiveStream.GetHolder();
    const bool here = holder.thisComputer && holder.kind != ArchiveHolder::Kind::Unknown;
    wxString message = HolderSentence(holder, FromBytes(archiveStream.GetPath())) + ": " +
                       wxString(_(L"nella cartella non è stato cambiato nulla.")) + "\n\n";
    switch (holder.kind) {
    case ArchiveHolder::Kind::LibreOffice:
        message += here ? _(L"Chiudere il file in LibreOffice, poi scegliere di nuovo \"Crea "
                            L"Archivio\".")
                        : _(L"Chiudere il file in LibreOffice su quel computer, poi scegliere di "
                            L"nuovo \"Crea Archivio\".");
        break;
    case ArchiveHolder::Kind::Tabulo:
        message += here ? _(L"Chiuderlo in quella finestra con \"Fine\" e poi scegliere di nuovo "
                            L"\"Crea Archivio\", oppure avviare Tabulo in un'altra cartella.")
                        : _(L"Premere \"Fine\" nel Tabulo di quel computer, poi scegliere di nuovo "
                            L"\"Crea Archivio\", oppure avviare Tabulo in un'altra cartella.");
        break;
    case ArchiveHolder::Kind::Unknown:
        message += _(L"Chiudere il file nel programma che lo ha aperto, poi scegliere di nuovo "
                     L"\"Crea Archivio\". Se nessuno lo ha aperto, una cartella condivisa può "
                     L"mostrare per qualche secondo un file già tolto: riprovare fra qualche "
                     L"secondo.");
        break;
    default:
        message += _(L"Chiudere il file in quel programma, poi scegliere di nuovo \"Crea "
                     L"Archivio\".");
        break;
    }
    // Only a lock file of this computer can be known to be stale; of another
    // computer's, only its user can tell, as LibreOffice asks too.
    const bool fromLockFile = !holder.lockText.empty();
    if (!fromLockFile || here) {
        ShowArchiveMessage(message, _("Archivio in uso"), wxICON_WARNING);
        return false;
    }
    message +=
        "\n\n" +
        wxString(_(L"Se invece là l'archivio non è più aperto (quel computer si è spento, o il "
                   L"programma si è chiuso senza chiuderlo), lo si può prendere da qui. Se è "
                   L"ancora aperto e l'altro continua a scriverci, i suoi record e quelli di qui "
                   L"finiscono nello stesso file, mescolati, o le modifiche dell'altro vanno "
                   L"perse quando le salva.\n\nPrendere l'archivio da qui?"));
    return AskArchiveQuestion(message, _("Archivio in uso"), _(L"Prendi l'archivio"), _("Annulla"));
}

void TabuloFrame::OnCreateArchive(wxCommandEvent& /*event*/) {
    // Never an archive in another folder than the one the program was started on.
    if (ReportUnusableFolder())
        return;
    // A WebDAV client keeps the file here and sends it only when it is
    // closed: no insert can have its record on the server before the form
    // clears, and the user is to know before typing the first one.
    if (IsWebdav(ShareKindOf(".")) &&
        !AskArchiveQuestion(
            wxString::Format(
                _(L"La cartella %s è su un server WebDAV: il programma che la collega tiene "
                  L"l'archivio su questo computer e lo manda al server solo quando viene chiuso "
                  L"(con \"Fine\" o uscendo da Tabulo). Fino ad allora i record non sono sul "
                  L"server, e se in quel momento il server non è raggiungibile possono non "
                  L"arrivarci.\n\nContinuare in questa cartella, oppure annullare e avviare "
                  L"Tabulo in un'altra cartella?"),
                wxGetCwd()),
            _("Cartella WebDAV"), _("Continua"), _("Annulla")))
        return;

    std::string keptAs;
    int err = OpenArchive(&keptAs);
    if (err == ARCHIVE_IN_USE) {
        if (!ReportArchiveInUse())
            return;
        err = archiveStream.Open(ARCHIVE_FILE_NAME, &keptAs, archiveStream.GetHolder().lockText);
        if (err == ARCHIVE_IN_USE) {
            // Someone else came first meanwhile.
            ReportArchiveInUse();
            return;
        }
    }
    if (err) {
        // Leave the command available: the user can fix the cause and retry.
        wxString message = wxString::Format(_("Impossibile creare l'archivio %s: %s."),
                                            FromBytes(archiveStream.GetPath()),
                                            Reason(err, archiveStream.GetShare()));
        if (IsNetworkError(err))
            message += " " + wxString(_("Controllare la rete, poi scegliere di nuovo \"Crea "
                                        "Archivio\" dal menu File."));
        else if (IsPassing(err))
            message += " " + wxString(_("Riprovare fra qualche secondo, scegliendo di nuovo \"Crea "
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
    case ARCHIVE_TAKEN:
        if (loss.takenBy.kind == ArchiveHolder::Kind::None)
            message = wxString::Format(
                _(L"Il file di blocco %s, che riservava l'archivio %s a Tabulo, è stato "
                  L"cancellato da un altro programma: Tabulo non vi scrive più, perché ora "
                  L"anche altri possono aprirlo."),
                FromBytes(LockFileName(ARCHIVE_FILE_NAME)), archive);
        else
            message = HolderSentence(loss.takenBy, archive) + ", " +
                      wxString(_(L"che ha preso il suo file di blocco: Tabulo non vi scrive "
                                 L"più."));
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
    if (loss.what == ARCHIVE_TAKEN) {
        message += wxString::Format(_(L"I %lu record salvati finora sono in %s."), saved, archive);
    } else if (loss.what == ARCHIVE_MOVED) {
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
                                 saved, Reason(loss.rescueError, archiveStream.GetShare()));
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
        const ShareKind share = archiveStream.GetShare();
        wxString message = wxString::Format(_("Impossibile scrivere nell'archivio %s: %s."),
                                            FromBytes(archiveStream.GetPath()), Reason(err, share));
        // Some of the line, or all of it, may be in the file: never say flatly
        // that it is not. Whether it is can only be told once the share
        // answers again.
        if (archiveStream.HasPartialTail() && IsNetworkShare(share) && archiveStream.NeedsReopen())
            message += " " + wxString(_(L"Il record non risulta salvato: se una sua parte è "
                                        L"arrivata al server, Tabulo la toglie prima di "
                                        L"salvarlo di nuovo."));
        else if (archiveStream.HasPartialTail())
            message += " " + wxString(_(L"Il record non risulta salvato, ma l'archivio potrebbe "
                                        L"terminare con una copia non confermata, intera o "
                                        L"incompleta, di questo record: Tabulo la toglie prima "
                                        L"di salvare il record successivo, o alla chiusura."));
        else
            message += " " + wxString(_(L"Il record non è stato salvato."));
        // GNOME Files' shares stay broken once their server went away, until
        // they are connected again.
        if (IsGvfs(share) && (IsNetworkError(err) || archiveStream.NeedsReopen()))
            message += " " + wxString(_(L"Ricollegare la cartella condivisa in File (il gestore "
                                        L"dei file), poi premere di nuovo Inserisci: il record "
                                        L"resta nel modulo."));
        else if (IsNetworkError(err) || (IsNetworkShare(share) && archiveStream.NeedsReopen()))
            message += " " + wxString(_("Controllare la rete, poi premere di nuovo Inserisci."));
        else if (IsPassing(err))
            message += " " + wxString(_("Riprovare fra qualche secondo con Inserisci."));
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
                             archive, RecordText(archiveStream.GetUnconfirmedLine()),
                             Reason(err, archiveStream.GetShare())),
            _("Attenzione"), wxICON_WARNING);
    } else if (err) {
        ShowArchiveMessage(wxString::Format(_("Impossibile chiudere l'archivio %s: %s."), archive,
                                            Reason(err, archiveStream.GetShare())),
                           _("Errore"), wxICON_ERROR);
    }
}

void TabuloFrame::OnViewData(wxCommandEvent& /*event*/) {}
