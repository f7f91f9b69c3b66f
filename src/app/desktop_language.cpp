#include "desktop_language.h"

#include <clocale>
#include <cstring>
#include <memory>
#include <wx/log.h>
#include <wx/translation.h>
#include <wx/uilocale.h>

namespace {

const char kDomain[] = "tabulo";

} // namespace

void UseDesktopLanguage() {
    // A catalog that cannot be read is the toolkit's to report, in a box
    // before the window is even up; the texts as written do, so nothing is
    // said.
    wxLogNull quiet;
    wxUILocale::UseDefault();
    // As gettext decides for GTK's own texts: under C (LANG unset, LC_ALL=C,
    // or a locale the system lacks) nothing is translated, whatever
    // LANGUAGE says.
    const char* const messages = std::setlocale(LC_MESSAGES, nullptr);
    if (!messages || std::strcmp(messages, "C") == 0 || std::strcmp(messages, "POSIX") == 0)
        return;
    // The toolkit's texts only beside ours: on a desktop whose language we
    // have no catalog for, the toolkit's would still turn "Help" and
    // "&File" into that language and leave the rest, and the menus would
    // mix two languages.
    wxTranslations ours;
    ours.AddCatalog(kDomain);
    if (!ours.IsLoaded(kDomain))
        return;
    // The catalog added last is asked first: the toolkit's answers only
    // for its own texts.
    auto all = std::make_unique<wxTranslations>();
    all->AddStdCatalog();
    all->AddCatalog(kDomain);
    wxTranslations::Set(all.release());
}
