// The folder Tabulo is started on: entered before the window opens, named in
// the status bar until Crea Archivio, and never swapped for another one.
#include "gui_fixture.h"
#include "start_folder.h"
#include "temp_dir.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Two nested folders in one path, so it needs create_directories, and a listing of the outer
// folder shows the first part alone. The space after \xA8 also ends the hex escape, which would
// otherwise take in the digits of 2026.
const char kSpacedFolder[] = "Segreteria \xC3\xA8 2026/Archivio d'Istituto";

// Asks the system rather than the returned StartFolder; the answer is an absolute path with
// symbolic links resolved, so expected paths must have that form.
std::string CurrentDir() { return std::filesystem::current_path().string(); }

// What a screen reader reads as the status bar.
wxString AccessibleStatus(wxFrame* frame) {
    // Both calls return pointers that GTK and ATK still own, so nothing is freed here; the name is
    // UTF-8.
    AtkObject* bar = gtk_widget_get_accessible(frame->GetStatusBar()->GetHandle());
    return wxString::FromUTF8(atk_object_get_name(bar));
}

TEST(StartFolder, OnlyAFirstArgumentThatIsNoOptionIsEntered) {
    TempDir dir(true);
    const std::string spaced = dir.File(kSpacedFolder);
    std::filesystem::create_directories(spaced);
    std::filesystem::create_directory(dir.File("relativa"));
    WriteFile(dir.File("archivio.txt"), "");
    const struct {
        const char* what;
        std::vector<std::string> args; // after the program's name
        std::string entered;           // the working folder afterwards
        // The argument as typed, so "relativa" is not made absolute; empty when no folder was
        // asked for.
        std::string path;
        int error;
        // Tells the two ENOTDIR cases apart: the path itself is a file, or an earlier part of it
        // is.
        bool isFile;
    } cases[] = {
        {"no argument", {}, dir.path, "", 0, false},
        {"an option", {"--help", spaced}, dir.path, "", 0, false},
        {"an empty argument", {""}, dir.path, "", 0, false},
        {"spaces and accents", {spaced}, spaced, spaced, 0, false},
        {"every other argument ignored", {spaced, "--help", "x"}, spaced, spaced, 0, false},
        {"a relative folder", {"relativa"}, dir.File("relativa"), "relativa", 0, false},
        {"no such folder", {dir.File("manca")}, dir.path, dir.File("manca"), ENOENT, false},
        {"a file", {dir.File("archivio.txt")}, dir.path, dir.File("archivio.txt"), ENOTDIR, true},
        {"a path through a file",
         {dir.File("archivio.txt/dentro")},
         dir.path,
         dir.File("archivio.txt/dentro"),
         ENOTDIR,
         false},
    };
    for (const auto& c : cases) {
        // The working folder belongs to the whole process, and a successful case moves it. Without
        // this reset, "relativa" would be looked up inside the folder entered by the case before
        // it.
        std::filesystem::current_path(dir.path);
        std::vector<char*> argv{const_cast<char*>("tabulo")};
        // The pointers go into the strings of c.args, so the loop must take a reference; a copy
        // would be gone before the call.
        for (const std::string& arg : c.args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        // The closing null is not counted, as in main: {spaced, "--help", "x"} gives five entries
        // in argv and a count of 4.
        const StartFolder folder = EnterStartFolder(static_cast<int>(argv.size()) - 1, argv.data());
        EXPECT_EQ(CurrentDir(), c.entered) << c.what;
        EXPECT_EQ(folder.path, c.path) << c.what;
        EXPECT_EQ(folder.error, c.error) << c.what;
        EXPECT_EQ(folder.isFile, c.isFile) << c.what;
        // A folder not entered is named, whole, in what the person is told.
        const wxString problem = StartFolderProblem(folder);
        EXPECT_EQ(problem.empty(), c.error == 0) << c.what;
        if (c.error) {
            EXPECT_NE(problem.find(wxString::FromUTF8(c.path)), wxString::npos)
                << c.what << ": " << problem.utf8_string();
        }
    }
}

TEST(StartFolder, EachReasonIsSaidInItsOwnWords) {
    TempDir dir(true);
    WriteFile(dir.File("archivio.txt"), "");
    // These results are written by hand, not taken from EnterStartFolder, so codes such as EACCES
    // and ENOTCONN are covered without a locked folder or a dead mount.
    const struct {
        StartFolder folder;
        const char* why;
    } cases[] = {
        {{dir.File("manca"), ENOENT, false}, "non esiste"},
        {{dir.File("archivio.txt"), ENOTDIR, true}, "non \xC3\xA8 una cartella ma un file"},
        {{dir.File("archivio.txt/x"), ENOTDIR, false}, "percorso non \xC3\xA8 una cartella"},
        {{dir.File("chiusa"), EACCES, false}, "permesso"},
        {{dir.File("nas"), ENOTCONN, false}, "non risponde"},
        {{dir.File("strana"), EXDEV, false}, "EXDEV"},
    };
    for (const auto& c : cases) {
        const wxString problem = StartFolderProblem(c.folder);
        EXPECT_NE(problem.find(wxString::FromUTF8(c.why)), wxString::npos)
            << c.folder.path << ": " << problem.utf8_string();
        // The symbol EXDEV may appear, as the last row expects, but the sentence strerror gives
        // for it may not.
        EXPECT_EQ(problem.find(wxString::FromUTF8(std::strerror(c.folder.error))), wxString::npos)
            << "no English system text: " << problem.utf8_string();
    }
}

// A frame started in a folder whose name has spaces and accents.
class ArchiveFolderTest : public FrameTest {
protected:
    // GoogleTest constructs the fixture before it calls SetUp, so the working folder is in place
    // when FrameTest::SetUp creates the frame that names it.
    ArchiveFolderTest() {
        std::filesystem::create_directories(outer.File(kSpacedFolder));
        std::filesystem::current_path(outer.File(kSpacedFolder));
    }

    // Must stay declared before folder, whose initialiser calls File on it; members are built in
    // the order of declaration.
    TempDir outer{true};
    const std::string folder = outer.File(kSpacedFolder);
};

TEST_F(ArchiveFolderTest, StatusBarNamesTheFolderUntilCreaArchivio) {
    const wxString named = wxString::FromUTF8("L'archivio sar\xC3\xA0 creato in " + folder);
    EXPECT_EQ(Status(), named);
    EXPECT_EQ(AccessibleStatus(frame), named) << "whole on the accessibility bus";

    // A menu's help texts show while it is open; the folder comes back after.
    wxMenuEvent highlight(wxEVT_MENU_HIGHLIGHT, static_cast<int>(ID_MENUITEM_QUIT));
    highlight.SetEventObject(frame);
    frame->GetEventHandler()->ProcessEvent(highlight);
    EXPECT_EQ(Status(), "Quit the application");
    wxMenuEvent closed(wxEVT_MENU_CLOSE, wxID_ANY, frame->GetMenuBar()->GetMenu(0));
    closed.SetEventObject(frame);
    frame->GetEventHandler()->ProcessEvent(closed);
    EXPECT_EQ(Status(), named) << "after the menu closed";

    Menu(ID_MENUITEM_CREATE);
    ASSERT_TRUE(archiveStream.IsOpen());
    EXPECT_EQ(archiveStream.GetPath(), folder + "/archivio.txt") << "where the status bar said";
    EXPECT_EQ(Status(), wxString::FromUTF8("Archivio: " + folder + "/archivio.txt"));
    // The lock file stands beside the open archive, and the exact list also shows that nothing
    // else was written there.
    EXPECT_EQ(ListDir(folder), ".~lock.archivio.txt# archivio.txt");
}

TEST_F(ArchiveFolderTest, AFolderNotEnteredIsSaidAndCreaArchivioCreatesNothingElsewhere) {
    const std::string missing = outer.File("Segreteria 2025");
    const StartFolder start{missing, ENOENT, false};
    const wxString problem = StartFolderProblem(start);
    const wxString box =
        problem + "\n\n" +
        wxString::FromUTF8("Nessun archivio viene creato in un'altra cartella. Per lavorare in una "
                           "cartella, chiudere Tabulo e avviarlo di nuovo su quella (in File: "
                           "clic destro sulla cartella, Apri con, Tabulo).");
    // The frame already shows the ordinary status from SetUp, so the checks that follow also prove
    // that the refusal replaces it.
    wxTEST_DIALOG(frame->RefuseStartFolder(wxString::FromUTF8(missing), problem),
                  ExpectMessageBox(box, "Cartella non disponibile", wxICON_ERROR, frame));
    const wxString status = wxString::FromUTF8("Cartella non disponibile: " + missing);
    EXPECT_EQ(Status(), status);
    EXPECT_EQ(AccessibleStatus(frame), status);

    // Said again at each Crea Archivio, which touches no folder.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        wxTEST_DIALOG(Menu(ID_MENUITEM_CREATE),
                      ExpectMessageBox(box, "Cartella non disponibile", wxICON_ERROR, frame));
        EXPECT_FALSE(archiveStream.IsOpen()) << "attempt " << attempt;
        EXPECT_FALSE(Field(0)->IsEnabled()) << "attempt " << attempt;
        EXPECT_TRUE(MenuItem(ID_MENUITEM_CREATE)->IsEnabled()) << "attempt " << attempt;
        // The working folder exists and could take an archive, so an empty listing shows that Crea
        // Archivio did not fall back to it.
        EXPECT_EQ(ListDir(folder), "") << "the working folder, attempt " << attempt;
        EXPECT_EQ(ListDir(outer.path), "Segreteria \xC3\xA8 2026") << "attempt " << attempt;
    }
}

} // namespace
