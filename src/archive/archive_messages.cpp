// Texts with accented letters are wide literals: the toolkit reads narrow
// ones through the C locale, where "è" would come out empty.
#include "archive_messages.h"

#include "file_io.h"
#include "student_archive.h"

#include <cerrno>
#include <cstring>
#include <wx/intl.h>

namespace {

// Failures that mend themselves within moments: the user is to try again.
bool IsPassing(int err) { return err == EBUSY || err == EAGAIN || err == ARCHIVE_NAME_STALE; }

// The person and the computer a lock names, for a sentence: "Mario Rossi
// (utente mario) sul computer pc2 dal 17.12.2026 10:00".
wxString HolderText(const ArchiveHolder& holder) {
    // The sentence is put together from whatever the lock entry holds. The person comes first,
    // then the computer, then the time, and a part whose field is empty is left out, except the
    // person, who always gets some wording.
    const LockFileEntry& entry = holder.entry;
    const wxString name = FromBytes(PersonName(entry));
    const wxString account = FromBytes(entry.account);
    wxString text;
    // The tests run on the converted texts. With no name the account stands in, and with neither
    // the user is called unknown. An account equal to the name is not repeated: name "mario" and
    // account "mario" give just "mario", while "Mario Rossi" and "mario" give "Mario Rossi (utente
    // mario)".
    if (name.empty())
        text = account.empty() ? wxString(_("un utente sconosciuto")) : account;
    else if (account.empty() || account == name)
        text = name;
    else
        text = wxString::Format(_("%s (utente %s)"), name, account);
    // For a holder on this computer the host in the entry is not shown, even when it is filled in.
    // A holder elsewhere whose host is empty gets no place at all.
    if (holder.thisComputer)
        text += " " + wxString(_("su questo computer"));
    else if (!entry.host.empty())
        text += " " + wxString::Format(_("sul computer %s"), FromBytes(entry.host));
    // The time is shown as the text the lock entry carries. Nothing here parses or reformats it.
    if (!entry.since.empty())
        text += " " + wxString::Format(_("dal %s"), FromBytes(entry.since));
    return text;
}

// Who has the archive now, as the start of a sentence.
wxString HolderSentence(const ArchiveHolder& holder, const wxString& archive) {
    // The result has no closing punctuation, because InUseMessage goes on with ": " and
    // LossMessage with ", ". A case that returns has named the holder. The cases that break reach
    // the sentence about the lock file at the end.
    switch (holder.kind) {
    case ArchiveHolder::Kind::LibreOffice:
        return wxString::Format(_(L"L'archivio %s è aperto in LibreOffice da %s"), archive,
                                HolderText(holder));
    case ArchiveHolder::Kind::Tabulo:
        // An account or a host is enough to describe the other Tabulo through HolderText. With
        // both empty there is nobody to name, so the sentence speaks of another window on this
        // computer.
        if (!holder.entry.account.empty() || !holder.entry.host.empty())
            return wxString::Format(_(L"L'archivio %s è aperto in Tabulo da %s"), archive,
                                    HolderText(holder));
        return wxString::Format(
            _(L"L'archivio %s è in uso in un'altra finestra di Tabulo su questo computer"),
            archive);
    // A program is described by its name and process number, not through HolderText. An empty
    // program name is shown as "?", so the process number still lets the user find it.
    case ArchiveHolder::Kind::Program:
        return wxString::Format(_(L"L'archivio %s è bloccato dal programma %s (processo %ld) su "
                                  L"questo computer"),
                                archive,
                                holder.program.empty() ? wxString("?") : FromBytes(holder.program),
                                holder.pid);
    // These kinds are listed instead of being left to a default, so a compiler that warns about
    // unhandled enumerators can point here when a new Kind is added.
    case ArchiveHolder::Kind::Unknown:
    case ArchiveHolder::Kind::None:
        break;
    }
    // With no holder to name, the lock file itself is named, so the user can at least find what
    // reserves the archive.
    return wxString::Format(_(L"L'archivio %s è riservato da un file di blocco (%s) che non dice "
                              L"chi lo ha aperto"),
                            archive, FromBytes(LockFileName(ARCHIVE_FILE_NAME)));
}

// Where an earlier archive is when it could not be given its name back.
wxString KeptElsewhere(const std::string& keptAs) {
    // It starts in lower case because InUseMessage puts it after a colon; CreateErrorMessage
    // raises the first letter for itself. It brings its own full stop, so callers must not add
    // another.
    return wxString::Format(_(L"l'archivio che c'era prima non è tornato al suo posto: è "
                              L"conservato come %s, nella stessa cartella."),
                            FromBytes(keptAs));
}

// An archive line as the user typed it, to be found in the file.
wxString RecordText(const std::string& line) {
    wxString text = FromBytes(line);
    // Trim works on the right end here and takes off the line break along with any tabs before it.
    // It has to come before the replacement, or a trailing tab would turn into a dangling comma:
    // "Rossi\tMario\t\n" becomes "Rossi, Mario".
    text.Trim();
    text.Replace("\t", ", ");
    return text;
}

// Where this computer keeps the records of an archive on a share.
wxString LocalCopySentence(unsigned long saved, const std::string& copy) {
    // The format asks for an unsigned long, which is why the callers cast the record count before
    // passing it. The wording assumes at least one record, and both callers check that saved is
    // above 0.
    return wxString::Format(_(L"Una copia dei %lu record salvati finora è su questo computer, in "
                              L"%s."),
                            saved, FromBytes(copy));
}

// A line that may be in a file that still stands, though it was not confirmed.
wxString UnconfirmedSentence(const ArchiveLoss& loss, const wxString& archive) {
    const wxString record = RecordText(loss.unconfirmedLine);
    // The wording depends on which file may hold the line. After ARCHIVE_GONE its place is
    // unknown, so the advice is conditional. After ARCHIVE_REPLACED it may be in the file now
    // under the archive's name, so that name is given. Otherwise it may be at the end of the
    // archive file itself.
    switch (loss.what) {
    case ARCHIVE_GONE:
        return wxString::Format(_(L"Il record \"%s\" non risulta salvato; se il file è stato "
                                  L"spostato o rinominato, potrebbe terminare con una sua copia "
                                  L"non confermata: controllarne l'ultima riga."),
                                record);
    case ARCHIVE_REPLACED:
        return wxString::Format(_(L"Il record \"%s\" non risulta salvato, ma potrebbe essere "
                                  L"finito in fondo al file che ora si chiama %s: controllarne "
                                  L"l'ultima riga."),
                                record, archive);
    default:
        return wxString::Format(_(L"Il record \"%s\" non risulta salvato, ma il file potrebbe "
                                  L"terminare con una sua copia non confermata, intera o "
                                  L"incompleta: controllarne l'ultima riga."),
                                record);
    }
}

} // namespace

// Bytes that are not valid UTF-8 come out as an empty string, not as an error. That is why
// HolderText tests for emptiness after converting: a name that cannot be converted falls back to
// the account.
wxString FromBytes(const std::string& bytes) { return wxString::FromUTF8(bytes); }

// The result is a phrase in lower case with no full stop, made to stand after a colon or inside
// brackets in the messages below. A new case has to keep to that form.
wxString Reason(int err, ShareKind share) {
    // This comes before the switch, so an error that counts as a network one gets the same phrase
    // on every kind of share and never reaches a case below, even if one is listed for it.
    if (IsNetworkError(err))
        return _("la cartella condivisa non risponde (rete o server non raggiungibili)");
    // System error numbers and the ARCHIVE_ codes travel in the same int. They must not overlap:
    // two labels with one value in this switch would not compile.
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
    // The same number means different things to the user. On a network share it is told as a
    // failed exchange with the server, on a local folder as a disk error. EINVAL below is split in
    // the same way.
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
    // On Linux EWOULDBLOCK has the same value as EAGAIN, so it is covered here and a case of its
    // own would be a duplicate label.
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
    // ENOTSUP has this same value on Linux and needs no label. The share is asked because on
    // WebDAV the phrase can name what was refused, adding lines to an existing file.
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
    // LossMessage tells these verdicts apart at length. Where one of them turns up as a plain
    // error code, this one phrase serves for all of them.
    case ARCHIVE_DELETED:
    case ARCHIVE_MOVED:
    case ARCHIVE_REPLACED:
    case ARCHIVE_CHANGED:
    case ARCHIVE_GONE:
        return _(L"il file è stato cambiato da un altro programma");
    default: {
        // strerrorname_np is a GNU extension that gives the symbolic name of an error,
        // untranslated, and null for a number it does not know. The null is replaced by an empty
        // text before formatting, and the number in brackets is then what identifies the error.
        const char* const name = strerrorname_np(err);
        return wxString::Format(_("errore del sistema %s (%d)"), name ? name : "", err);
    }
    }
}

// The message has two paragraphs: who holds the archive and what became of the folder, then what
// to do about it. An empty keptAs means nothing was changed. Otherwise an earlier archive is still
// under another name, and the user has to be told which.
wxString InUseMessage(const ArchiveHolder& holder, const wxString& archive,
                      const std::string& keptAs) {
    // This chooses between two wordings for LibreOffice and Tabulo, closing the file here or on
    // the other computer. The remaining kinds have one text each and do not look at it.
    const bool here = holder.thisComputer && holder.kind != ArchiveHolder::Kind::Unknown;
    wxString message = HolderSentence(holder, archive) + ": " +
                       (keptAs.empty() ? wxString(_(L"nella cartella non è stato cambiato nulla."))
                                       : KeptElsewhere(keptAs)) +
                       "\n\n";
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
    // Nobody is known to hold the file here, so the advice covers both possibilities: a program
    // that has it open, and a share still showing a file already removed, for which waiting is
    // enough.
    case ArchiveHolder::Kind::Unknown:
        message += _(L"Chiudere il file nel programma che lo ha aperto, poi scegliere di nuovo "
                     L"\"Crea Archivio\". Se nessuno lo ha aperto, una cartella condivisa può "
                     L"mostrare per qualche secondo un file già tolto: riprovare fra qualche "
                     L"secondo.");
        break;
    // A program holding a lock on this computer ends up here, as would a holder of kind None.
    default:
        message += _(L"Chiudere il file in quel programma, poi scegliere di nuovo \"Crea "
                     L"Archivio\".");
        break;
    }
    return message;
}

// Taking over is offered when there is a lock text and the holder is not known to be on this
// computer. A LibreOffice lock from another computer qualifies; the same lock from this one does
// not, since the user can close it here. A holder of kind Unknown with a lock text qualifies even
// if thisComputer is set.
bool MayBeTakenOver(const ArchiveHolder& holder) {
    const bool here = holder.thisComputer && holder.kind != ArchiveHolder::Kind::Unknown;
    return !holder.lockText.empty() && !here;
}

// The text opens with "Se invece là", which leans on a sentence before it naming the other
// computer. It is meant to follow InUseMessage and does not read well alone. It ends in a yes or
// no question.
wxString TakeOverQuestion() {
    return _(L"Se invece là l'archivio non è più aperto (quel computer si è spento, o il "
             L"programma si è chiuso senza chiuderlo), lo si può prendere da qui. Se è "
             L"ancora aperto e l'altro continua a scriverci, i suoi record e quelli di qui "
             L"finiscono nello stesso file, mescolati, o le modifiche dell'altro vanno "
             L"perse quando le salva.\n\nPrendere l'archivio da qui?");
}

// The text tells the user when the records reach the server, in agreement with CheckIdentity,
// which counts on nothing being there before the file is closed. If the moment of closing changes,
// this wording has to change with it.
wxString WebdavQuestion(const wxString& folder) {
    return wxString::Format(
        _(L"La cartella %s è su un server WebDAV: il programma che la collega tiene "
          L"l'archivio su questo computer e lo manda al server solo quando viene chiuso "
          L"(con \"Fine\" o uscendo da Tabulo). Fino ad allora i record non sono sul "
          L"server, e se in quel momento il server non è raggiungibile possono non "
          L"arrivarci.\n\nContinuare in questa cartella, oppure annullare e avviare "
          L"Tabulo in un'altra cartella?"),
        folder);
}

wxString CreateErrorMessage(int err, const ArchiveStream& stream, const std::string& keptAs) {
    wxString message =
        wxString::Format(_("Impossibile creare l'archivio %s: %s."), FromBytes(stream.GetPath()),
                         Reason(err, stream.GetShare()));
    // The phrase from KeptElsewhere becomes a sentence of its own here, so its first letter is
    // raised: "l'archivio" turns into "L'archivio". This is done on the translated text, so it
    // works for a translation too.
    if (!keptAs.empty()) {
        wxString kept = KeptElsewhere(keptAs);
        message += " " + kept.Left(1).Upper() + kept.Mid(1);
    }
    // Advice is added only where trying again can help. A full disk, for example, gets the reason
    // and no more, because repeating the command would fail in the same way.
    if (IsNetworkError(err))
        message += " " + wxString(_("Controllare la rete, poi scegliere di nuovo \"Crea "
                                    "Archivio\" dal menu File."));
    else if (IsPassing(err))
        message += " " + wxString(_("Riprovare fra qualche secondo, scegliendo di nuovo \"Crea "
                                    "Archivio\" dal menu File."));
    return message;
}

// The message answers three questions in order: why the write failed, what became of the record,
// and what to do next. The last two are decided separately, so a record that may be partly in the
// file can go with any of the advice, or with none.
wxString InsertErrorMessage(int err, const ArchiveStream& stream) {
    const ShareKind share = stream.GetShare();
    wxString message = wxString::Format(_("Impossibile scrivere nell'archivio %s: %s."),
                                        FromBytes(stream.GetPath()), Reason(err, share));
    // Some of the line, or all of it, may be in the file: never say flatly
    // that it is not. Whether it is can only be told once the share answers
    // again.
    if (stream.HasPartialTail() && IsNetworkShare(share) && stream.NeedsReopen())
        message += " " + wxString(_(L"Il record non risulta salvato: se una sua parte è "
                                    L"arrivata al server, Tabulo la toglie prima di "
                                    L"salvarlo di nuovo."));
    else if (stream.HasPartialTail())
        message += " " + wxString(_(L"Il record non risulta salvato, ma l'archivio potrebbe "
                                    L"terminare con una copia non confermata, intera o "
                                    L"incompleta, di questo record: Tabulo la toglie prima "
                                    L"di salvare il record successivo, o alla chiusura."));
    else
        message += " " + wxString(_(L"Il record non è stato salvato."));
    // A GNOME Files share can stay broken for good once its server went
    // away: it is to be connected again only when even a fresh open, with
    // the dead file let go of, fails.
    if (IsGvfs(share) && stream.FreshOpenFailed())
        message += " " + wxString(_(L"Ricollegare la cartella condivisa in File (il gestore "
                                    L"dei file), poi premere di nuovo Inserisci: il record "
                                    L"resta nel modulo."));
    else if (IsNetworkError(err) || (IsNetworkShare(share) && stream.NeedsReopen()))
        message += " " + wxString(_("Controllare la rete, poi premere di nuovo Inserisci."));
    else if (IsPassing(err))
        message += " " + wxString(_("Riprovare fra qualche secondo con Inserisci."));
    return message;
}

// The parts follow a fixed order: what happened to the file, where the saved records are, the copy
// on this computer, the record that was not confirmed or not saved, and how to go on. Each part
// looks at the loss by itself, so a new verdict needs a look at every one of them.
wxString LossMessage(const ArchiveStream& stream, bool recordInForm) {
    const ArchiveLoss& loss = stream.GetLoss();
    const wxString archive = FromBytes(stream.GetPath());
    // The cast matches the %lu in the texts below; wxWidgets can check an argument's type against
    // its format.
    const unsigned long saved = static_cast<unsigned long>(stream.GetRecordCount());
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
    // JudgeIdentity gives this verdict when the open file itself can no longer be examined, so
    // deleted and moved cannot be told apart. The text says just that the file was taken away.
    case ARCHIVE_GONE:
        message = wxString::Format(_(L"Il file %s è stato tolto dalla cartella condivisa, "
                                     L"probabilmente da un altro computer."),
                                   archive);
        break;
    case ARCHIVE_MOVED:
        message = wxString::Format(
            _(L"Il file %s è stato spostato o rinominato da un altro programma."), archive);
        break;
    // Here it is the lock file that was lost, not the archive. With kind None nobody can be named,
    // and the text says the lock was deleted. Otherwise the holder's sentence is continued with
    // "che ha preso", so it has to end with the holder.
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
    // This text already says where the saved records are, in the file as the other program left
    // it. For that reason the next part leaves ARCHIVE_CHANGED out.
    default:
        message = wxString::Format(
            _(L"Il file %s è stato modificato da un altro programma: Tabulo non vi scrive più, "
              L"per non mescolare i record con le modifiche. I record salvati finora sono in %s "
              L"come l'altro programma lo ha lasciato."),
            archive, archive);
        break;
    }
    message += " ";
    // After a takeover the archive still has its name, so the records are simply said to be there.
    // Looking for a rescue copy makes sense only for the verdicts that reach the last branch.
    if (loss.what == ARCHIVE_TAKEN) {
        message += wxString::Format(_(L"I %lu record salvati finora sono in %s."), saved, archive);
    } else if (loss.what == ARCHIVE_MOVED) {
        // The new place is given when it is known. When movedTo is empty the user still learns
        // that the records went along with the file and were not lost.
        if (!loss.movedTo.empty())
            message += wxString::Format(_(L"I %lu record salvati finora sono ora in %s."), saved,
                                        FromBytes(loss.movedTo));
        else
            message +=
                wxString::Format(_(L"I %lu record salvati finora sono nel file spostato."), saved);
    } else if (loss.what != ARCHIVE_CHANGED) {
        // The order of these tests matters. A copy in the folder settles the matter, whatever else
        // is set. After a failed copy, the one on this computer is preferred to the doubtful
        // advice for ARCHIVE_GONE, and the plain error comes after both. An archive with no
        // records is mentioned only if no copy failed.
        if (!loss.rescuedAs.empty())
            message += wxString::Format(
                _(L"I %lu record salvati finora sono stati copiati in %s, nella stessa cartella."),
                saved, FromBytes(loss.rescuedAs));
        else if (loss.rescueError && !loss.localCopy.empty())
            // The copy on this computer names them below.
            message += wxString::Format(
                _(L"Non è stato possibile copiare i %lu record salvati finora nella cartella "
                  L"(%s)."),
                saved, Reason(loss.rescueError, stream.GetShare()));
        else if (loss.rescueError && loss.what == ARCHIVE_GONE)
            // Removed or moved on the server: this computer cannot tell which.
            message += wxString::Format(
                _(L"I %lu record salvati finora erano in quel file: se è stato spostato o "
                  L"rinominato sono ancora lì; se è stato cancellato, chi gestisce il server può "
                  L"dire se ne conserva una copia (cestino o istantanee)."),
                saved);
        else if (loss.rescueError)
            message +=
                wxString::Format(_(L"Impossibile copiare altrove i %lu record salvati finora: %s."),
                                 saved, Reason(loss.rescueError, stream.GetShare()));
        else if (saved == 0)
            message += _(L"Non conteneva ancora nessun record.");
    }
    // This holds for every kind of loss, also when the records were copied into the folder. With 0
    // records it is left out, since there would be nothing in the copy to look for.
    if (!loss.localCopy.empty() && saved > 0)
        message += " " + LocalCopySentence(saved, loss.localCopy);
    // The unconfirmed line goes before the record in the form. Saying flatly that the record was
    // not saved would be wrong if its line may have reached the file, so the two sentences are
    // never shown together.
    if (!loss.unconfirmedLine.empty())
        message += "\n\n" + UnconfirmedSentence(loss, archive);
    else if (recordInForm)
        message += "\n\n" + wxString(_(L"Il record nel modulo non è stato salvato."));
    // Every loss ends with the same advice, a new archive, since none of them lets the user go on
    // in the old one.
    message += " " + wxString(_(L"Per continuare in un nuovo archivio, scegliere \"Crea "
                                L"Archivio\" dal menu File."));
    return message;
}

// An empty result means there is nothing to tell the user. The checks go from the most pressing to
// the least: a line that could not be taken back, then success, then a lock file left behind a
// whole archive, then any other failure.
wxString CloseMessage(int err, const ArchiveStream& stream) {
    const wxString archive = FromBytes(stream.GetPath());
    // A failed insert's line could not be taken back: the user is to look
    // at the end of the file, not to believe it holds nothing.
    if (stream.HasPartialTail())
        return wxString::Format(_(L"Impossibile togliere dalla fine dell'archivio %s la copia non "
                                  L"confermata del record \"%s\": %s. Controllare l'ultima riga "
                                  L"del file: se è quel record, intero, è salvato; altrimenti va "
                                  L"tolta o corretta."),
                                archive, RecordText(stream.GetUnconfirmedLine()),
                                Reason(err, stream.GetShare()));
    // Success can be concluded only after the check above, because a line left at the end of the
    // file has to be reported whatever else happened.
    if (!err)
        return wxString();
    const wxString lockFile = FromBytes(LockFileName(ARCHIVE_FILE_NAME));
    // This phrase starts in lower case and ends with a full stop because both messages that use it
    // put it after a colon at their end.
    const wxString left = _(L"finché c'è, gli altri computer vedono l'archivio in uso; questo "
                            L"computer lo riconosce come suo e lo sostituisce al prossimo \"Crea "
                            L"Archivio\".");
    // The records are all in place here and the error belongs to the lock file. Saying that the
    // archive could not be closed would alarm the user for no reason, so this case has its own
    // text and returns before the general one.
    if (stream.ClosedWhole() && stream.LeftLockFile())
        return wxString::Format(_(L"L'archivio %s è chiuso con tutti i suoi record, ma il suo file "
                                  L"di blocco %s non si è potuto togliere (%s): %s"),
                                archive, lockFile, Reason(err, stream.GetShare()), left);
    wxString message = wxString::Format(_("Impossibile chiudere l'archivio %s: %s."), archive,
                                        Reason(err, stream.GetShare()));
    // Not found whole at the last look: where the records are for sure.
    const unsigned long saved = static_cast<unsigned long>(stream.GetRecordCount());
    // Both additions are independent: a failed close may leave a copy on this computer, a lock
    // file in the folder, both or neither.
    if (!stream.GetLocalCopy().empty() && saved > 0)
        message += " " + LocalCopySentence(saved, stream.GetLocalCopy());
    if (stream.LeftLockFile())
        message += " " + wxString::Format(_(L"Il file di blocco %s è rimasto nella cartella: %s"),
                                          lockFile, left);
    return message;
}

// The text takes for granted that there are copies. An empty vector would still produce the whole
// warning, with no name in it, so it is meant for a list with at least one entry.
wxString LeftCopiesMessage(const std::vector<std::string>& copies) {
    // Each name brings its own line break in front, so the text has none before the list: copies
    // "a" and "b" give "\na\nb". The list is passed as an argument and not joined to the format,
    // so a percent sign in a file name is shown as it is.
    wxString list;
    for (const std::string& copy : copies)
        list += "\n" + FromBytes(copy);
    return wxString::Format(_(L"Su questo computer ci sono copie dei record di sessioni di Tabulo "
                              L"che non si sono chiuse con l'archivio intero (il programma o il "
                              L"computer si è fermato, o l'archivio nella cartella condivisa è "
                              L"stato tolto o cambiato):\n%s\n\nControllare che quei record "
                              L"siano nell'archivio, e aggiungerli se mancano; poi la copia si può "
                              L"cancellare."),
                            list);
}
