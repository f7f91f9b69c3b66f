// What the archive commands say, in the form's language whatever the locale:
// never the system's English text.
#pragma once

#include "share_kind.h"

#include <string>
#include <vector>
#include <wx/string.h>

class ArchiveStream;
struct ArchiveHolder;

// Paths and records are bytes; shown as UTF-8, as the file is written.
wxString FromBytes(const std::string& bytes);

// Why a file operation failed.
wxString Reason(int err, ShareKind share = ShareKind::Local);

// The box of a Crea Archivio that someone else's lock refused. `keptAs`: an
// earlier archive that is no longer under its name.
wxString InUseMessage(const ArchiveHolder& holder, const wxString& archive,
                      const std::string& keptAs);
// Only a lock file of this computer can be known to be stale; of another
// computer's, only its user can tell, as LibreOffice asks too.
bool MayBeTakenOver(const ArchiveHolder& holder);
wxString TakeOverQuestion();

wxString WebdavQuestion(const wxString& folder);
wxString CreateErrorMessage(int err, const ArchiveStream& stream, const std::string& keptAs);
wxString InsertErrorMessage(int err, const ArchiveStream& stream);
// What became of an archive taken from under the program.
wxString LossMessage(const ArchiveStream& stream, bool recordInForm);
// Fine, Quit or close could not close the archive as it should; empty if
// there is nothing to say.
wxString CloseMessage(int err, const ArchiveStream& stream);
// Copies of records that earlier sessions left on this computer.
wxString LeftCopiesMessage(const std::vector<std::string>& copies);
