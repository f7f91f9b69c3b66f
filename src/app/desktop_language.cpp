#include "desktop_language.h"

#include "catalog_file.h"

#include <clocale>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <wx/buffer.h>
#include <wx/log.h>
#include <wx/stdpaths.h>
#include <wx/translation.h>
#include <wx/uilocale.h>
#include <wx/utils.h>

namespace {

const char kDomain[] = "tabulo";
// Far above any catalog; a larger file is not one.
constexpr std::streamsize kMaxCatalogBytes = 16 << 20;

bool ReadCatalog(const wxString& path, std::string* bytes) {
    std::ifstream file(path.fn_str(), std::ios::binary);
    if (!file)
        return false;
    bytes->assign(std::istreambuf_iterator<char>(file), {});
    return !file.bad() && static_cast<std::streamsize>(bytes->size()) <= kMaxCatalogBytes;
}

// Looks where the toolkit's own loader looks (the prefix the program runs
// from, LC_PATH, the toolkit's prefix), but hands the toolkit only a catalog
// that holds together: it follows a catalog's offsets unchecked, and a file
// cut short would end the program before its window. A damaged catalog is
// passed over as if it were not there.
class CheckedCatalogLoader : public wxFileTranslationsLoader {
public:
    wxMsgCatalog* LoadCatalog(const wxString& domain, const wxString& lang) override {
        wxArrayString prefixes;
        prefixes.push_back(wxStandardPaths::Get().GetInstallPrefix() + "/share/locale");
        wxString lcPath;
        if (wxGetEnv("LC_PATH", &lcPath) && !lcPath.empty())
            prefixes.push_back(lcPath);
        prefixes.push_back(wxGetInstallPrefix() + "/share/locale");
        for (const wxString& prefix : prefixes) {
            for (const char* folder : {"/LC_MESSAGES/", "/"}) {
                std::string bytes;
                if (!ReadCatalog(prefix + "/" + lang + folder + domain + ".mo", &bytes) ||
                    !IsWellFormedCatalog(bytes))
                    continue;
                if (wxMsgCatalog* catalog = wxMsgCatalog::CreateFromData(
                        wxScopedCharBuffer::CreateNonOwned(bytes.data(), bytes.size()), domain))
                    return catalog;
            }
        }
        return nullptr;
    }
};

std::unique_ptr<wxTranslations> NewTranslations() {
    auto translations = std::make_unique<wxTranslations>();
    translations->SetLoader(new CheckedCatalogLoader);
    return translations;
}

} // namespace

void UseDesktopLanguage() {
    // The toolkit reports a catalog it cannot use in a box before the window
    // is even up; the texts as written do, so nothing is said.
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
    auto probe = NewTranslations();
    probe->AddCatalog(kDomain);
    if (!probe->IsLoaded(kDomain))
        return;
    // The catalog added last is asked first: the toolkit's answers only for
    // its own texts.
    auto translations = NewTranslations();
    translations->AddStdCatalog();
    translations->AddCatalog(kDomain);
    wxTranslations::Set(translations.release());
}
