/*
 * Drives the application window through its menu and buttons and checks what each command does to
 * the archive file, the form, the status text and the menu. The window and the tests share one
 * `archiveStream`: "Crea Archivio" opens it, `ID_BUTTON1` appends the form as a line and
 * `ID_BUTTON3` closes it, so most cases go through those steps in that order. Message boxes are
 * met by expectations set up around the action that raises them. The later cases disturb this path
 * from outside, with foreign locks, a deleted or edited archive and faulty disks, and check that
 * no record is lost silently.
 */
#include "fault_dirs.h"
#include "gui_fixture.h"
#include "other_process.h"
#include "temp_dir.h"

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/utils.h>

namespace {

// An insert is refused with this text while no archive was ever opened, and with the next one once
// "Fine" has closed it. The tests tell the two refusals apart by the text of the box.
const wxString kNotCreated =
    wxString::FromUTF8("Nessun archivio aperto: scegliere \"Crea Archivio\" dal menu File.");
const wxString kClosed =
    wxString::FromUTF8("L'archivio è stato chiuso con \"Fine\": il record non è stato salvato. "
                       "Per un nuovo archivio, avviare di nuovo Tabulo.");

class ArchiveCommandsTest : public FrameTest {
protected:
    // `dir` must stay declared before `archive`, whose initializer calls it. The create command is
    // given no path, so it writes to the working directory, and the tests look for the result in
    // this folder.
    TempDir dir{true};
    std::string archive = dir.File("archivio.txt");

    // Asks only whether the name exists: a directory called archivio.txt counts as well, and a
    // failed `stat` for whatever reason reads as absent.
    bool ArchiveExists() const {
        struct stat st = {};
        return ::stat(archive.c_str(), &st) == 0;
    }

    // A failed ASSERT leaves only this helper, not the test that called it, so a test whose
    // archive did not open still runs on and reports further failures.
    void Create() {
        Menu(ID_MENUITEM_CREATE);
        ASSERT_TRUE(archiveStream.IsOpen());
    }

    void ExpectFieldsEnabled(bool enabled) {
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(Field(i)->IsEnabled(), enabled) << kFieldNames[i];
    }

    // Runs `check` before "Crea Archivio", with the archive open, and after "Fine".
    void InEveryState(const std::function<void(const char*)>& check) {
        // The states are visited in the one order a single window can reach them, so `check` runs
        // three times on the same form and file. It must not open or close the archive itself, or
        // the labels it receives would no longer be true.
        check("not created");
        Create();
        check("open");
        Click("ID_BUTTON3");
        check("closed");
    }

    // The click opens a modal box and would wait in it for a user. `wxTEST_DIALOG` answers it
    // instead, and also fails when the box never appears.
    void ExpectWarning(const wxString& message, const char* button) {
        wxTEST_DIALOG(Click(button),
                      ExpectMessageBox(message, "Attenzione", wxICON_WARNING, frame));
    }
};

TEST_F(ArchiveCommandsTest, CreateUnlocksTheFormAndRetiresItself) {
    Create();
    // `ReadFile` gives an empty string for a missing file too, as the cancel test relies on, so
    // this line shows only that nothing was written. That the archive was opened is checked in
    // `Create`.
    EXPECT_EQ(ReadFile(archive), "");
    ExpectFieldsEnabled(true);
    EXPECT_FALSE(MenuItem(ID_MENUITEM_CREATE)->IsEnabled());
    EXPECT_EQ(Status(), "Archivio: " + wxString::FromUTF8(archive));
    EXPECT_EQ(Field(4)->GetValue(), "GG/M/AAAA") << "the form is not cleared";
}

TEST_F(ArchiveCommandsTest, InsertsAppendOneLineEachAndClearTheForm) {
    Create();
    Type(kMario);
    Click("ID_BUTTON1");
    EXPECT_EQ(ReadFile(archive), kMarioLine) << "on disk right after the click";
    EXPECT_EQ(FormValues(), std::vector<wxString>(5, "")) << "form cleared, date hint too";
    EXPECT_EQ(Status(), "Record salvati: 1");

    // Cleared fields give an empty record; the date hint is written as any text.
    Click("ID_BUTTON1");
    // The form takes the first name before the last name, while the line written has the last name
    // first: `Niccolò`, `D'Amato` comes out as `D'Amato`, tab, `Niccolò`. The other three fields
    // keep their order.
    Type({L"Niccolò", L"D'Amato", "2", "C", "GG/M/AAAA"});
    Click("ID_BUTTON1");
    // The record in the middle has five empty fields, which leaves four tabs and the newline. It
    // counts as a saved record like the others, hence the total of 3 below. The accented letter is
    // spelled as its two UTF-8 bytes, so the comparison does not depend on the source encoding.
    const std::string expected =
        kMarioLine + "\t\t\t\t\n" + "D'Amato\tNiccol\xC3\xB2\t2\tC\tGG/M/AAAA\n";
    EXPECT_EQ(ReadFile(archive), expected);
    EXPECT_EQ(Status(), "Record salvati: 3");
    EXPECT_EQ(currentRecord.firstName, "Niccol\xC3\xB2");
}

TEST_F(ArchiveCommandsTest, InsertBeforeCreateKeepsTheFormAndSaysWhy) {
    // Only the first field is given a value; the others keep what they had, which is why the date
    // hint is still expected below. The fields are disabled at this point, but `Type` fills them
    // all the same.
    Type({"Mario"});
    ExpectWarning(kNotCreated, "ID_BUTTON1");
    EXPECT_EQ(FormValues(), (std::vector<wxString>{"Mario", "", "", "", "GG/M/AAAA"}));
    EXPECT_FALSE(ArchiveExists());
    ExpectFieldsEnabled(false);
}

TEST_F(ArchiveCommandsTest, DoneClosesAndLaterInsertsAreRefusedNotLost) {
    Create();
    Type(kMario);
    Click("ID_BUTTON1");
    Click("ID_BUTTON3");
    EXPECT_EQ(archiveStream.GetState(), ArchiveStream::State::Closed);
    EXPECT_EQ(Status(), "Archivio chiuso: 1 record");
    // "Fine" leaves the fields usable but does not bring "Crea Archivio" back. This differs from a
    // lost archive, after which the menu item is enabled again.
    ExpectFieldsEnabled(true);
    EXPECT_FALSE(MenuItem(ID_MENUITEM_CREATE)->IsEnabled());

    // The successful insert emptied the form, so it has to be filled again to show that a refused
    // insert leaves it alone.
    Type(kMario);
    ExpectWarning(kClosed, "ID_BUTTON1");
    EXPECT_EQ(FormValues(), kMario);
    EXPECT_EQ(ReadFile(archive), kMarioLine);

    Click("ID_BUTTON3"); // a second "Fine" does nothing
    EXPECT_EQ(Status(), "Archivio chiuso: 1 record");
    EXPECT_EQ(ReadFile(archive), kMarioLine);
}

TEST_F(ArchiveCommandsTest, DoneBeforeCreateDoesNothing) {
    // The initial status is taken as it is and compared with itself later: the test asks that
    // "Fine" leave it unchanged, not that it have a certain wording.
    const wxString folderNamed = Status();
    Click("ID_BUTTON3");
    EXPECT_FALSE(ArchiveExists());
    EXPECT_EQ(archiveStream.GetState(), ArchiveStream::State::Unopened);
    EXPECT_TRUE(MenuItem(ID_MENUITEM_CREATE)->IsEnabled());
    EXPECT_EQ(Status(), folderNamed);
}

TEST_F(ArchiveCommandsTest, CancelClearsInEveryStateAndWritesNothing) {
    // Nothing is inserted in any of the three rounds, so the archive is expected to be empty, or
    // not there yet in the first one, from start to end.
    InEveryState([&](const char* state) {
        Type(kMario);
        Click("ID_BUTTON2");
        EXPECT_EQ(FormValues(), std::vector<wxString>(5, "")) << state;
        EXPECT_EQ(ReadFile(archive), "") << state;
    });
}

TEST_F(ArchiveCommandsTest, ViewDataChangesNothingInAnyState) {
    InEveryState([&](const char* state) {
        Type(kMario);
        // The state, the enabled flag and the status differ from round to round, so they are read
        // just before the click and compared just after it.
        const auto archiveState = archiveStream.GetState();
        const bool fieldsEnabled = Field(0)->IsEnabled();
        const wxString status = Status();
        Click("ID_BUTTON4");
        EXPECT_EQ(FormValues(), kMario) << state;
        EXPECT_EQ(archiveStream.GetState(), archiveState) << state;
        EXPECT_EQ(Field(0)->IsEnabled(), fieldsEnabled) << state;
        EXPECT_EQ(Status(), status) << state;
        // The file is there exactly when the stream has left `Unopened`: absent in the first
        // round, present while open and still present once closed.
        EXPECT_EQ(ArchiveExists(), archiveState != ArchiveStream::State::Unopened) << state;
    });
}

TEST_F(ArchiveCommandsTest, CreateKeepsAnEarlierArchive) {
    WriteFile(archive, kMarioLine);
    Create();
    EXPECT_EQ(ReadFile(archive), "");
    std::string listing = ListDir(dir.path);
    // `rfind` with position 0 tests for a prefix. The listing is expected as the lock file, the
    // kept archive and the new one, separated by spaces; `-` sorts before `.`, so `archivio-…`
    // precedes `archivio.txt`.
    ASSERT_EQ(listing.rfind(".~lock.archivio.txt# archivio-", 0), 0u) << listing;
    // Erasing through the first space drops the lock file's name, and the text up to the next
    // space is then the kept archive's name. This works only as long as that name has no space in
    // it.
    listing.erase(0, listing.find(' ') + 1);
    const std::string kept = listing.substr(0, listing.find(' '));
    EXPECT_EQ(ReadFile(dir.File(kept)), kMarioLine);
    EXPECT_EQ(Status(), "Archivio precedente conservato come " + wxString::FromUTF8(kept));
}

TEST_F(ArchiveCommandsTest, FailedCreateIsReportedAndCanBeRetried) {
    // A directory under the archive's name makes the creation fail without special permissions or
    // mounts, and removing it later clears the way for the retry.
    ASSERT_EQ(::mkdir(archive.c_str(), 0755), 0);
    wxTEST_DIALOG(Menu(ID_MENUITEM_CREATE),
                  ExpectMessageBox("Impossibile creare l'archivio " + wxString::FromUTF8(archive) +
                                       wxString::FromUTF8(": al suo posto c'è una cartella."),
                                   "Errore", wxICON_ERROR, frame));
    ExpectFieldsEnabled(false);
    EXPECT_TRUE(MenuItem(ID_MENUITEM_CREATE)->IsEnabled());
    // The listing also shows that the failed attempt left no lock file behind.
    EXPECT_EQ(ListDir(dir.path), "archivio.txt") << "the directory is not moved";
    ExpectWarning(kNotCreated, "ID_BUTTON1");

    ASSERT_EQ(::rmdir(archive.c_str()), 0);
    Create();
    ExpectFieldsEnabled(true);
    EXPECT_FALSE(MenuItem(ID_MENUITEM_CREATE)->IsEnabled());
}

TEST_F(ArchiveCommandsTest, CreateIsRefusedWhileAnotherWindowHoldsTheArchive) {
    // The second window is played by another stream in this same process, so the refusal has to
    // work between two streams of one process and not only between two programs.
    ArchiveStream otherWindow;
    ASSERT_EQ(otherWindow.Open(archive), 0);
    ASSERT_EQ(otherWindow.Append(kMarioLine), 0);

    wxString message;
    // The text is captured rather than compared whole, because it goes on with the user's name and
    // other details that depend on the machine. The checks below look for the fixed parts.
    wxTEST_DIALOG(Menu(ID_MENUITEM_CREATE),
                  CaptureMessageBox(&message, "Archivio in uso", wxICON_WARNING));
    EXPECT_TRUE(message.Contains(wxString::FromUTF8(archive) +
                                 wxString::FromUTF8(" è aperto in Tabulo da ")))
        << message;
    EXPECT_TRUE(message.Contains("su questo computer")) << message;
    EXPECT_TRUE(message.Contains(wxString::FromUTF8("nella cartella non è stato cambiato nulla")))
        << message;
    EXPECT_TRUE(message.Contains("\"Fine\"")) << message;
    ExpectFieldsEnabled(false);
    EXPECT_TRUE(MenuItem(ID_MENUITEM_CREATE)->IsEnabled()) << "can be retried";
    EXPECT_EQ(ListDir(dir.path), ".~lock.archivio.txt# archivio.txt");
    EXPECT_EQ(ReadFile(archive), kMarioLine);

    ASSERT_EQ(otherWindow.Close(), 0);
    // Once the other stream is closed its archive is an ordinary earlier file, so the same command
    // now succeeds and sets it aside under a new name instead of refusing.
    Create();
    EXPECT_EQ(Status().Find("Archivio precedente conservato come archivio-"), 0) << Status();
}

// A lock file of another computer: the box names who has the archive and
// where, changes nothing, and takes the archive over only when asked to.
TEST_F(ArchiveCommandsTest, AnotherComputersLockIsNamedAndTakenOverOnlyWhenAsked) {
    // A PC cloned from the same image as this one kept its host name: its
    // machine id tells it apart.
    LockProcess clone;
    clone.machine = std::string(32, '0');
    clone.boot = "00000000-0000-0000-0000-000000000000";
    clone.pidNamespace = "4026531836";
    clone.pid = 1234;
    clone.started = 5678;
    // The fields of a lock entry are name, user, host, time and a last one, separated by commas
    // and ended by a semicolon. With the name empty, as in the second case, the user name takes
    // its place and the part in brackets goes. A name ending in `(Tabulo)` marks an entry of this
    // program; that suffix chooses the program named in the box and is not shown as part of the
    // person's name.
    const struct {
        const char* what;
        std::string lock;
        wxString says;
    } cases[] = {
        {"LibreOffice", "Anna Bianchi,anna,pc2,17.12.2026 08:30,file:///home/anna/.config;",
         L"è aperto in LibreOffice da Anna Bianchi (utente anna) sul computer pc2 dal "
         L"17.12.2026 08:30"},
        {"LibreOffice, no name", ",anna,pc2,17.12.2026 08:30,file:///home/anna/.config;",
         L"è aperto in LibreOffice da anna sul computer pc2 dal 17.12.2026 08:30"},
        {"Tabulo", "Luca Verdi (Tabulo),luca,pc3,17.12.2026 09:00,;",
         L"è aperto in Tabulo da Luca Verdi (utente luca) sul computer pc3 dal 17.12.2026 09:00"},
        {"Tabulo on a computer with this one's name", TabuloLockOf(clone, ThisComputer()),
         wxString(L"è aperto in Tabulo da Luca Verdi (utente luca) sul computer ") +
             wxString::FromUTF8(ThisComputer()) + L" dal 17.12.2026 08:30"},
    };
    const std::string lockFile = dir.File(".~lock.archivio.txt#");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(archive, kMarioLine);
        WriteFile(lockFile, c.lock);
        // Taken after both files are written and before the command runs, so the comparison below
        // would show a file that was added, removed or renamed despite the refusal.
        const std::string before = ListDir(dir.path);
        wxString message;
        // The last argument is the answer given: `false` declines, and everything after the box
        // must be as it was.
        wxTEST_DIALOG(
            Menu(ID_MENUITEM_CREATE),
            AnswerQuestion(&message, "Archivio in uso", L"Prendi l'archivio", "Annulla", false));
        EXPECT_TRUE(message.Contains(wxString::FromUTF8(archive) + wxString(L" ") + c.says))
            << message;
        EXPECT_TRUE(message.Contains(L"nella cartella non è stato cambiato nulla")) << message;
        EXPECT_TRUE(message.Contains(L"quel computer")) << message;
        EXPECT_EQ(ListDir(dir.path), before);
        EXPECT_EQ(ReadFile(lockFile), c.lock);
        EXPECT_EQ(ReadFile(archive), kMarioLine);
        ExpectFieldsEnabled(false);
        EXPECT_TRUE(MenuItem(ID_MENUITEM_CREATE)->IsEnabled());
    }

    // Another computer takes the archive while the question is up: asked
    // again about that one, and that answer is what counts.
    const char* const later = "Luca Verdi (Tabulo),luca,pc3,17.12.2026 09:05,;";
    wxString message;
    wxString second;
    // The loop has left the last case's lock file and the archive in place, and this part starts
    // from them. The first box is answered yes, but the callback replaces the lock file before
    // that answer is acted on, so it applied to a holder who is no longer there. Without the
    // second question, the archive would be taken from pc3 although the user was never told about
    // it.
    wxTEST_DIALOG(
        Menu(ID_MENUITEM_CREATE),
        AnswerQuestion(&message, "Archivio in uso", L"Prendi l'archivio", "Annulla", true,
                       [&] { WriteFile(lockFile, later); }),
        AnswerQuestion(&second, "Archivio in uso", L"Prendi l'archivio", "Annulla", true));
    EXPECT_TRUE(second.Contains(L"sul computer pc3 dal 17.12.2026 09:05")) << second;
    ASSERT_TRUE(archiveStream.IsOpen());
    ExpectFieldsEnabled(true);
    LockFileEntry entry;
    ASSERT_TRUE(ParseLockEntry(ReadFile(lockFile), &entry)) << ReadFile(lockFile);
    // The entry last written by the test named pc3, so finding this computer's name proves that
    // the takeover rewrote the lock file.
    EXPECT_EQ(entry.host, ThisComputer()) << "the lock file is this Tabulo's now";
    EXPECT_TRUE(IsTabuloEntry(entry)) << entry.name;
    EXPECT_EQ(Status().Find("Archivio precedente conservato come archivio-"), 0) << Status();
}

// LibreOffice opened the archive anyway, or the lock file was removed: the
// next insert writes nothing, keeps the record and says who took it.
TEST_F(ArchiveCommandsTest, ALockFileTakenBetweenInsertsStopsTheArchive) {
    const struct {
        const char* what;
        const char* lock; // nullptr: removed
        const wchar_t* says;
    } cases[] = {
        {"Calc opened it anyway", "Anna Bianchi,anna,pc2,17.12.2026 10:00,file:///a;",
         L"è aperto in LibreOffice da Anna Bianchi (utente anna) sul computer pc2"},
        {"removed", nullptr, L"è stato cancellato da un altro programma"},
    };
    const std::string lockFile = dir.File(".~lock.archivio.txt#");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The old stream is replaced before its files are removed, so each round starts unopened,
        // in a folder without archive or lock file. The record count starts again too, which is
        // why both rounds expect `I 1 record`.
        archiveStream = ArchiveStream();
        std::filesystem::remove(archive);
        std::filesystem::remove(lockFile);
        Create();
        Type(kMario);
        Click("ID_BUTTON1");
        if (c.lock)
            WriteFile(lockFile, c.lock);
        else
            std::filesystem::remove(lockFile);
        Type(kMario);
        wxString message;
        wxTEST_DIALOG(Click("ID_BUTTON1"),
                      CaptureMessageBox(&message, "Attenzione", wxICON_WARNING));
        EXPECT_TRUE(message.Contains(c.says)) << message;
        EXPECT_TRUE(message.Contains(wxString::Format(L"I 1 record salvati finora sono in %s.",
                                                      wxString::FromUTF8(archive))))
            << message;
        EXPECT_TRUE(message.Contains(L"Il record nel modulo non è stato salvato")) << message;
        EXPECT_EQ(FormValues(), kMario);
        EXPECT_EQ(ReadFile(archive), kMarioLine);
        // For the removed case the empty string stands for a file that is still missing: the
        // refused insert must not put its lock file back.
        EXPECT_EQ(ReadFile(lockFile), c.lock ? c.lock : "") << "their lock file stays theirs";
        EXPECT_TRUE(MenuItem(ID_MENUITEM_CREATE)->IsEnabled());
    }
}

// An fcntl lock with no lock file: a program's own is named as the system
// reports it, never as another Tabulo window.
TEST_F(ArchiveCommandsTest, AnotherProgramsFcntlLockIsNamedAsItsProgram) {
    WriteFile(archive, kMarioLine);
    // The lock is held by the test process itself, so the box is expected to name gui_tests with
    // the number from `getpid()`.
    const int fd = HoldClassicLock(archive);
    ASSERT_GE(fd, 0);
    wxString message;
    wxTEST_DIALOG(Menu(ID_MENUITEM_CREATE),
                  CaptureMessageBox(&message, "Archivio in uso", wxICON_WARNING));
    ::close(fd);
    EXPECT_TRUE(message.Contains(wxString::Format(
        L"è bloccato dal programma gui_tests (processo %ld)", static_cast<long>(::getpid()))))
        << message;
    EXPECT_FALSE(message.Contains("Tabulo")) << message;
    // The refusal leaves no lock file of its own and has not renamed the archive.
    EXPECT_EQ(ListDir(dir.path), "archivio.txt");
}

// Another program takes the archive away between two inserts: the record
// stays in the form, the box says where the saved ones are, and a new
// archive can be created at once.
TEST_F(ArchiveCommandsTest, AnArchiveTakenAwayIsReportedAndANewOneCanBeCreated) {
    // The changes are lambdas that refer to `archive` and `dir` and run only when called, after
    // the first record is saved and before the second insert.
    const struct {
        const char* what;
        std::function<void()> change;
        const char* says;
    } cases[] = {
        {"deleted", [&] { ::unlink(archive.c_str()); }, "cancellato"},
        {"moved", [&] { ::rename(archive.c_str(), dir.File("vecchio.txt").c_str()); }, "spostato"},
        {"edited in place", [&] { WriteFile(archive, "edited\n"); }, "modificato"},
    };
    for (const auto& c : cases) {
        archiveStream = ArchiveStream();
        std::filesystem::remove_all(archive);
        Create();
        Type(kMario);
        Click("ID_BUTTON1");
        c.change();

        Type(kMario);
        Field(2)->SetFocus();
        wxString message;
        wxTEST_DIALOG(Click("ID_BUTTON1"),
                      CaptureMessageBox(&message, "Attenzione", wxICON_WARNING));
        EXPECT_TRUE(message.Contains(c.says)) << c.what << ": " << message;
        EXPECT_TRUE(message.Contains(wxString::FromUTF8("non è stato salvato"))) << c.what;
        EXPECT_EQ(FormValues(), kMario) << c.what << ": the form keeps the record";
        EXPECT_EQ(archiveStream.GetState(), ArchiveStream::State::Lost) << c.what;
        EXPECT_TRUE(MenuItem(ID_MENUITEM_CREATE)->IsEnabled()) << c.what;
        EXPECT_EQ(Status(), "Nessun archivio aperto") << c.what;

        // Finds the file that now holds the saved records. `rescuedAs` is a bare name in the
        // archive's folder and has to be joined to it, while `movedTo` is used as it is. With both
        // empty the archive is still in its place, as after an edit.
        const ArchiveLoss loss = archiveStream.GetLoss();
        const std::string holder = !loss.rescuedAs.empty() ? dir.File(loss.rescuedAs)
                                   : !loss.movedTo.empty() ? loss.movedTo
                                                           : archive;
        // The box is asked only for the last part of the path: `/a/vecchio.txt` gives
        // `vecchio.txt`. Without a slash, `rfind` returns `npos`, adding 1 wraps to 0, and the
        // whole string is used.
        EXPECT_TRUE(message.Contains(wxString::FromUTF8(holder.substr(holder.rfind('/') + 1))))
            << c.what << ": the box names " << holder << ": " << message;
        // An edit in place leaves what the editor wrote; the others keep the saved line.
        EXPECT_EQ(ReadFile(holder), c.says == std::string("modificato") ? "edited\n" : kMarioLine)
            << c.what;

        Create();
        // Nothing is typed between the two commands, so the line that arrives is the record
        // refused earlier. This shows that creating the new archive did not clear the form.
        Click("ID_BUTTON1");
        EXPECT_EQ(ReadFile(archive), kMarioLine) << c.what << ": saved in the new archive";
    }
}

// Fine and the close button look at the archive a last time, as an insert
// does: the records of a deleted archive are copied out and the box names
// the copy.
TEST_F(ArchiveCommandsTest, FineAndCloseRescueTheRecordsOfADeletedArchive) {
    const struct {
        const char* what;
        bool viaWindow;
    } cases[] = {{"Fine", false}, {"the close button", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The close button route destroys its window, so each case works on a new one.
        NewFrame();
        Create();
        Type(kMario);
        Click("ID_BUTTON1");
        ASSERT_EQ(::unlink(archive.c_str()), 0);

        wxString message;
        if (c.viaWindow) {
            wxTEST_DIALOG(frame->Close(),
                          CaptureMessageBox(&message, "Attenzione", wxICON_WARNING));
            // The pointer is cleared so that nothing later uses the destroyed window. The menu can
            // be checked only in the other branch, where the window still exists.
            frame = nullptr; // destroyed by its close handler
        } else {
            wxTEST_DIALOG(Click("ID_BUTTON3"),
                          CaptureMessageBox(&message, "Attenzione", wxICON_WARNING));
            EXPECT_TRUE(MenuItem(ID_MENUITEM_CREATE)->IsEnabled());
        }
        // The loss is read from the shared stream, not from the window, so it is still available
        // after the window has closed.
        const std::string rescued = archiveStream.GetLoss().rescuedAs;
        ASSERT_FALSE(rescued.empty()) << message;
        EXPECT_TRUE(message.Contains(wxString::FromUTF8(rescued))) << message;
        // The insert had already emptied the form, so a sentence about an unsaved record in it
        // would be wrong here.
        EXPECT_FALSE(message.Contains(wxString::FromUTF8("modulo"))) << "no record was in the form";
        EXPECT_EQ(ReadFile(dir.File(rescued)), kMarioLine);
        EXPECT_EQ(ListDir(dir.path).find(".~lock"), std::string::npos) << "the lock file is gone";
        ::unlink(dir.File(rescued).c_str());
    }
}

// Faults on real file systems, prepared by with-fault-mounts.sh.
using ArchiveCommandsFault = FrameTest;

TEST_F(ArchiveCommandsFault, CreateOnAReadOnlyDiskIsReported) {
    REQUIRE_FAULT_DIR(ro, "TABULO_RO_DIR");
    // No temporary folder can be made on a read-only disk, so the working directory is pointed at
    // the mount by hand. It belongs to the whole process and is put back right after the command,
    // or later tests would run in the wrong place.
    const std::string previous = std::filesystem::current_path().string();
    std::filesystem::current_path(ro);
    wxTEST_DIALOG(
        Menu(ID_MENUITEM_CREATE),
        ExpectMessageBox("Impossibile creare l'archivio " + wxString::FromUTF8(ro) +
                             wxString::FromUTF8("/archivio.txt: il disco è di sola lettura."),
                         "Errore", wxICON_ERROR, frame));
    std::filesystem::current_path(previous);
    EXPECT_FALSE(Field(0)->IsEnabled());
    EXPECT_TRUE(MenuItem(ID_MENUITEM_CREATE)->IsEnabled());
}

TEST_F(ArchiveCommandsFault, FullDiskKeepsTheRecordInTheFormUntilItCanBeSaved) {
    REQUIRE_FAULT_DIR(full, "TABULO_FULL_DIR");
    // This test uses the plain `FrameTest`, without the members of the class above, and needs its
    // folder on the small disk, so it declares its own `dir` and `archive`.
    TempDir dir(true, full);
    const std::string archive = dir.File("archivio.txt");
    Menu(ID_MENUITEM_CREATE);
    ASSERT_TRUE(archiveStream.IsOpen());
    Type(kMario);
    Click("ID_BUTTON1");
    ASSERT_EQ(ReadFile(archive), kMarioLine);
    // The disk is filled only after one record is saved, so there is an earlier line that the
    // failed write could damage.
    ASSERT_TRUE(FillUp(dir.path));

    // A short record might still fit in the unused end of a block the archive already owns, even
    // on a full disk. This one makes a line of 6005 bytes: a tab for the empty last name, 6000
    // letters, three tabs and the newline.
    const std::vector<wxString> big = {wxString(6000, 'x'), "", "", "", ""};
    Type(big);
    wxTEST_DIALOG(Click("ID_BUTTON1"),
                  ExpectMessageBox(wxString::FromUTF8("Impossibile scrivere nell'archivio ") +
                                       wxString::FromUTF8(archive) +
                                       wxString::FromUTF8(": il disco è pieno. Il record "
                                                          "non è stato salvato."),
                                   "Errore", wxICON_ERROR, frame));
    EXPECT_EQ(FormValues(), big) << "the form is not cleared";
    // Part of the long line may reach the file before the space runs out. The archive must
    // nevertheless end after the first record, or the next one would be joined to a fragment.
    EXPECT_EQ(ReadFile(archive), kMarioLine) << "only whole lines";
    EXPECT_EQ(Status(), "Record salvati: 1");

    ASSERT_EQ(::unlink(dir.File("filler").c_str()), 0);
    // The same click is repeated without retyping or creating again: unlike a lost archive, one
    // that met a full disk stays open, and the record is still in the form.
    Click("ID_BUTTON1");
    EXPECT_EQ(ReadFile(archive), kMarioLine + "\t" + std::string(6000, 'x') + "\t\t\t\n");
    EXPECT_EQ(FormValues(), std::vector<wxString>(5, ""));
    EXPECT_EQ(Status(), "Record salvati: 2");
    archiveStream = ArchiveStream(); // release the file before the directory goes
}

} // namespace
