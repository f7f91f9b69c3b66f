#include "desktop_language.h"

#include "catalog_file.h"

#include <clocale>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <wx/buffer.h>
#include <wx/filefn.h>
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
        for (const wxString& path : CatalogPaths(domain, lang)) {
            std::string bytes;
            if (!ReadCatalog(path, &bytes) || !IsWellFormedCatalog(bytes))
                continue;
            if (wxMsgCatalog* catalog = wxMsgCatalog::CreateFromData(
                    wxScopedCharBuffer::CreateNonOwned(bytes.data(), bytes.size()), domain))
                return catalog;
        }
        return nullptr;
    }

    // Only the desktop's own languages are looked for, as the toolkit then
    // chooses among them: its own look through every language's folder of
    // every prefix took 6 to 10 ms of the start, before the window was up.
    wxArrayString GetAvailableTranslations(const wxString& domain) const override {
        wxArrayString found;
        for (const wxString& preferred : wxUILocale::GetPreferredUILanguages()) {
            const wxString lang = preferred.BeforeFirst('.').BeforeFirst('@');
            for (const wxString& candidate : {lang, lang.BeforeFirst('_')}) {
                if (!candidate.empty() && found.Index(candidate) == wxNOT_FOUND &&
                    HasCatalog(domain, candidate))
                    found.push_back(candidate);
            }
        }
        return found;
    }

    static bool HasCatalog(const wxString& domain, const wxString& lang) {
        for (const wxString& path : CatalogPaths(domain, lang))
            if (wxFileExists(path))
                return true;
        return false;
    }

private:
    // Where the toolkit's own loader looks: the prefix the program runs
    // from, LC_PATH, the toolkit's prefix.
    static wxArrayString CatalogPaths(const wxString& domain, const wxString& lang) {
        wxArrayString prefixes;
        prefixes.push_back(wxStandardPaths::Get().GetInstallPrefix() + "/share/locale");
        wxString lcPath;
        if (wxGetEnv("LC_PATH", &lcPath) && !lcPath.empty())
            prefixes.push_back(lcPath);
        prefixes.push_back(wxGetInstallPrefix() + "/share/locale");
        wxArrayString paths;
        for (const wxString& prefix : prefixes)
            for (const char* folder : {"/LC_MESSAGES/", "/"})
                paths.push_back(prefix + "/" + lang + folder + domain + ".mo");
        return paths;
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
    // Nothing of ours in the desktop's languages: the toolkit's catalogs,
    // and its table of languages, are not even looked at.
    if (CheckedCatalogLoader().GetAvailableTranslations(kDomain).empty())
        return;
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
