// The commands that create, fill and close the archive from the form.
#include "student_archive.h"

#include "archive_messages.h"
#include "session_copy.h"
#include "session_end.h"
#include "share_call.h"
#include "tabulo_frame.h"

#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>
#include <wx/filefn.h>
#include <wx/intl.h>
#include <wx/menuitem.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

namespace {

// How long the end of the program waits for a call that still runs on the
// share before it ends without it.
constexpr int kEndGraceMilliseconds = 1000;

// Anything but a local disk may stop answering: a FUSE file system of an
// unknown kind is as likely a share as a disk.
bool MayHang(ShareKind share) { return share != ShareKind::Local; }

// What stopping the wait for Crea Archivio or Fine means, in its box.
wxString CommandStopText() {
    return _(L"Smettendo di attendere, il comando non è eseguito; Tabulo non tocca l'archivio "
             L"finché la cartella non ha risposto.");
}

// What stopping the wait for an insert means, in its box.
wxString InsertStopText() {
    return _(L"Smettendo di attendere, il record resta nel modulo e non è contato; se la "
             L"cartella lo riceve più tardi, non viene salvato una seconda volta.");
}

// Said, instead of closing the archive, when the program ends while the share
// still holds a call.
wxString HungShareMessage() {
    return wxString::Format(_(L"la cartella condivisa %s non risponde: l'ultimo record potrebbe "
                              L"non essere salvato; il file di blocco %s potrebbe restare."),
                            wxGetCwd(), FromBytes(LockFileName(ARCHIVE_FILE_NAME)));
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
    if (ShareCall::IsBusy() && !SettleShare(CommandStopText()))
        return;
    TakeLateAnswer();
    if (archiveStream.IsOpen())
        return; // a Crea Archivio given up on made it after all
    // A WebDAV client keeps the file here and sends it only when it is
    // closed: no insert can have its record on the server before the form
    // clears, and the user is to know before typing the first one.
    const ShareKind share = ShareKindOf(".");
    if (IsWebdav(share) && !AskArchiveQuestion(WebdavQuestion(wxGetCwd()), _("Cartella WebDAV"),
                                               _("Continua"), _("Annulla")))
        return;

    // The call fills keptAs on the share's thread: a copy of its own, read
    // here only once the call has ended.
    auto keptOnShare = std::make_shared<std::string>();
    int err = 0;
    if (!CallShare(
            MayHang(share), [keptOnShare] { return OpenArchive(keptOnShare.get()); }, &err)) {
        givenUp = GivenUp::Create;
        keptGivenUp = keptOnShare;
        return;
    }
    std::string keptAs = *keptOnShare;
    // Each answer counts, also when someone else took the archive between
    // the question and the next try: then the question is asked anew.
    while (err == ARCHIVE_IN_USE) {
        if (!ReportArchiveInUse(keptAs))
            return;
        const std::string takeOver = archiveStream.GetHolder().lockText;
        if (!CallShare(
                MayHang(share),
                [keptOnShare, takeOver] {
                    return archiveStream.Open(ARCHIVE_FILE_NAME, keptOnShare.get(), takeOver);
                },
                &err)) {
            givenUp = GivenUp::Create;
            keptGivenUp = keptOnShare;
            return;
        }
        keptAs = *keptOnShare;
    }
    if (err) {
        // Leave the command available: the user can fix the cause and retry.
        ShowArchiveMessage(CreateErrorMessage(err, archiveStream, keptAs), _("Errore"),
                           wxICON_ERROR);
        return;
    }
    ShowArchiveOpened(keptAs);
}

void TabuloFrame::ShowArchiveOpened(const std::string& keptAs) {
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

bool TabuloFrame::CallShare(bool onShare, const std::function<int()>& call, int* result) {
    if (shareCall->Run(onShare, wxGetCwd(), CommandStopText(), call, result))
        return true;
    ShowStatus(_("La cartella condivisa non risponde"));
    return false;
}

bool TabuloFrame::SettleShare(const wxString& ifStopped) {
    if (shareCall->Settle(wxGetCwd(), ifStopped))
        return true;
    ShowStatus(_("La cartella condivisa non risponde"));
    return false;
}

bool TabuloFrame::TakeLateAnswer() {
    int err = 0;
    if (givenUp == GivenUp::Nothing || !ShareCall::TakeLateAnswer(&err))
        return false;
    const GivenUp what = givenUp;
    givenUp = GivenUp::Nothing;
    if (what == GivenUp::Create) {
        const std::string keptAs = *keptGivenUp;
        keptGivenUp.reset();
        // A failure is said by the next Crea Archivio, which tries again.
        if (!err && archiveStream.IsOpen())
            ShowArchiveOpened(keptAs);
        return false;
    }
    if (what == GivenUp::Close) {
        if (!archiveStream.IsOpen())
            ShowStatus(
                wxString::Format(_("Archivio chiuso: %lu record"),
                                 static_cast<unsigned long>(archiveStream.GetRecordCount())));
        return false;
    }
    ReadRecordFromForm(*this);
    const bool inForm = FormatRecordLine(currentRecord) == lineGivenUp;
    lineGivenUp.clear();
    // Saved after all: the form clears as after any insert, unless it was
    // changed meanwhile. A failure was the stream's to take in: the form
    // keeps the record, for Inserisci to save it once.
    if (err || !inForm) {
        if (!err)
            ShowRecordCount();
        return false;
    }
    ClearAfterInsert();
    return true;
}

void TabuloFrame::ClearAfterInsert() {
    // "Nome" is emptied before it takes the focus and the other fields after:
    // a screen reader (Orca) that hears of a change in the focused field
    // before the focus itself silently takes the focus as known, and would
    // never say where it went.
    nameText->SetValue(wxEmptyString);
    nameText->SetFocus();
    ClearEntryFields();
    ShowRecordCount();
}

void TabuloFrame::OnInsert(wxCommandEvent& /*event*/) {
    // Nothing of the archive is read while a call given up on still runs.
    if (ShareCall::IsBusy() && !SettleShare(InsertStopText()))
        return;
    // The record given up on reached the archive after all.
    if (TakeLateAnswer())
        return;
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
    // On a local disk as it always was: nothing on the way of an insert.
    if (!MayHang(archiveStream.GetShare())) {
        err = AppendRecord();
        if (err)
            ReportInsertError(err, focused);
        else
            ClearAfterInsert();
        return;
    }
    // The line goes to the share's thread as it is now: the form, and
    // currentRecord with it, may be read again before the call ends.
    const std::string line = FormatRecordLine(currentRecord);
    if (!shareCall->Run(
            true, wxGetCwd(), InsertStopText(), [line] { return archiveStream.Append(line); },
            &err)) {
        // Never written a second time, should the call land after all.
        givenUp = GivenUp::Insert;
        lineGivenUp = line;
        ShowStatus(_("Record non salvato: la cartella condivisa non risponde"));
        if (focused)
            focused->SetFocus();
        return;
    }
    if (err) {
        ReportInsertError(err, focused);
        return;
    }
    ClearAfterInsert();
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
    if (!SettleShare(_(L"Smettendo di attendere, l'archivio non è chiuso.")))
        return;
    TakeLateAnswer();
    if (!archiveStream.IsOpen())
        return;
    if (CloseAndReport())
        ShowStatus(wxString::Format(_("Archivio chiuso: %lu record"),
                                    static_cast<unsigned long>(archiveStream.GetRecordCount())));
}

void TabuloFrame::CloseArchiveOnExit() {
    // A call the share still holds keeps the archive from being touched; the
    // program ends all the same, saying what is not known.
    if (ShareCall::IsBusy() && !ShareCall::WaitUntilIdle(kEndGraceMilliseconds)) {
        std::fprintf(stderr, "tabulo: %s\n", HungShareMessage().utf8_str().data());
        SessionEnd::LetGoOfTheDesktop();
        _exit(1);
    }
    // Records of a file deleted meanwhile would go with the process: they
    // are copied out, and the box says where, before the window goes.
    CloseAndReport();
}

bool TabuloFrame::CloseAndReport() {
    if (!archiveStream.IsOpen())
        return false;
    int err = 0;
    const auto close = [] { return CloseArchive(); };
    if (!CallShare(MayHang(archiveStream.GetShare()), close, &err)) {
        givenUp = GivenUp::Close;
        return false;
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

bool CloseArchiveAtSessionEnd() {
    // Not touched on this thread while the share still holds a call on it.
    if (ShareCall::IsBusy() && !ShareCall::WaitUntilIdle(kEndGraceMilliseconds)) {
        std::fprintf(stderr, "tabulo: %s\n", HungShareMessage().utf8_str().data());
        return false;
    }
    if (!archiveStream.IsOpen())
        return true;
    const int err = CloseArchive();
    const wxString message = archiveStream.GetState() == ArchiveStream::State::Lost
                                 ? LossMessage(archiveStream, false)
                                 : CloseMessage(err, archiveStream);
    if (!message.empty())
        std::fprintf(stderr, "tabulo: %s\n", message.utf8_str().data());
    return true;
}

void TabuloFrame::ReportLeftCopies() {
    const std::vector<std::string> left = LeftSessionCopies(SessionCopyFolder());
    if (!left.empty())
        ShowArchiveMessage(LeftCopiesMessage(left), _("Attenzione"), wxICON_WARNING);
}

void TabuloFrame::OnViewData(wxCommandEvent& /*event*/) {}
