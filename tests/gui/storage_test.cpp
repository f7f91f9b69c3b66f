// The archive commands on storage that fails, through faultfs (run by
// with-fault-fs.sh): what the box says, that the form keeps the record, and
// that once the fault is gone every record is in the file exactly once.
#include "gui_fixture.h"
#include "share_call.h"
#include "temp_dir.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtk/gtk.h>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <wx/timer.h>

namespace {

class StorageTest : public FrameTest {
protected:
    void SetUp() override {
        const char* mount = std::getenv("TABULO_FAULTFS_DIR");
        const char* backing = std::getenv("TABULO_FAULTFS_BACKING");
        const char* control = std::getenv("TABULO_FAULTFS_CONTROL");
        if (!mount || !backing || !control)
            GTEST_SKIP() << "run through tests/with-fault-fs.sh";
        controlFile = control;
        Faults("");
        work = std::make_unique<TempDir>(true, mount);
        const std::string name = work->path.substr(work->path.rfind('/') + 1);
        disk = std::string(backing) + "/" + name;
        archive = work->File("archivio.txt");
        FrameTest::SetUp();
    }

    void TearDown() override {
        if (!work)
            return;
        // A call a failed case left held would hold the teardown too.
        Release();
        EXPECT_TRUE(ShareCall::WaitUntilIdle(10000)) << "a call still runs on the share";
        ShareCall::SetDelays(1000, 10000);
        FrameTest::TearDown();
        Faults("");
        work.reset();
    }

    // faultfs holds a call now.
    bool IsHeld() const { return std::filesystem::exists(controlFile + ".held"); }

    // Holds every call on the share; a window that waits for it on its own
    // thread would never let the case release it, so after 5 s it is
    // released from here, for the case to fail rather than hang.
    void Hold() {
        Faults("hold");
        if (watchdog.joinable())
            watchdog.join();
        watchdog = std::thread([this] {
            for (int wait = 0; wait < 500 && !released; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!released)
                Faults("");
        });
    }

    void Release() {
        Faults("");
        released = true;
        if (watchdog.joinable())
            watchdog.join();
        released = false;
    }

    // Crea Archivio, or Fine on an archive with one record, in a new window:
    // what each leaves in the status bar once done.
    struct CommandCase {
        const char* what;
        bool done; // Fine; else Crea Archivio
        const char* status;
    };
    static constexpr CommandCase kCommandCases[] = {
        {"Crea Archivio", false, "Archivio: "},
        {"Fine", true, "Archivio chiuso: 1 record"},
    };
    void PrepareCommand(const CommandCase& c) {
        NewFrame();
        std::filesystem::remove(archive);
        if (c.done) {
            Menu(ID_MENUITEM_CREATE);
            ASSERT_TRUE(archiveStream.IsOpen());
            Type(kMario);
            Click("ID_BUTTON1");
        }
    }
    void RunCommand(const CommandCase& c) {
        if (c.done)
            Click("ID_BUTTON3");
        else
            Menu(ID_MENUITEM_CREATE);
    }

    // Crea Archivio in a new window, in a new `folder` that holds an earlier
    // archive, under `faults`: the text of the box that refuses it.
    wxString CreateRefusedOverAnEarlierArchive(const std::string& folder, const char* faults) {
        NewFrame();
        std::filesystem::create_directory(folder);
        std::filesystem::current_path(folder);
        WriteFile(folder + "/archivio.txt", kMarioLine);
        Faults(faults);
        wxString message;
        wxTEST_DIALOG(Menu(ID_MENUITEM_CREATE),
                      CaptureMessageBox(&message, "Errore", wxICON_ERROR));
        Faults("");
        return message;
    }

    // Lets the window's events run until `done`, for at most 10 s.
    static bool RunUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            wxTheApp->Yield(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // A key typed at the window, as GDK hands it on.
    void TypeKey(guint keyval) {
        GdkWindow* const window = gtk_widget_get_window(frame->GetHandle());
        GdkDisplay* const display = gdk_window_get_display(window);
        GdkDevice* const keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
        GdkKeymapKey* keys = nullptr;
        gint count = 0;
        gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys,
                                          &count);
        for (const GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
            GdkEvent* const key = gdk_event_new(type);
            key->key.window = GDK_WINDOW(g_object_ref(window));
            key->key.send_event = TRUE;
            key->key.time = GDK_CURRENT_TIME;
            key->key.keyval = keyval;
            key->key.hardware_keycode = count > 0 ? guint16(keys[0].keycode) : 0;
            gdk_event_set_device(key, keyboard);
            gdk_display_put_event(display, key);
            gdk_event_free(key);
        }
        g_free(keys);
    }

    void Faults(const std::string& words) { std::ofstream(controlFile) << words << "\n"; }

    // What has reached the disk under faultfs, not what the mount shows.
    std::string OnDisk(const std::string& name = "archivio.txt") const {
        return ReadFile(disk + "/" + name);
    }

    wxString InsertExpectingError() {
        wxString message;
        wxTEST_DIALOG(Click("ID_BUTTON1"), CaptureMessageBox(&message, "Errore", wxICON_ERROR));
        return message;
    }

    std::string controlFile;
    std::thread watchdog;
    std::atomic<bool> released{false};
    std::unique_ptr<TempDir> work;
    std::string disk;
    std::string archive;
};

const wxString kIoError = "errore di lettura o scrittura sul disco";
const wxString kPartial = "copia non confermata";
const wxString kNotSaved = L"Il record non è stato salvato.";

// One fault during the second insert, then healed: the second record is
// saved once, whole, and nothing else is in the file.
TEST_F(StorageTest, AFailedInsertLeavesWholeLinesAndSavesOnceWhenRetried) {
    const struct {
        const char* faults;
        bool warns;     // of a copy that may be left behind
        bool takenBack; // the bytes of the failed insert are gone at once
    } cases[] = {
        {"fail-write", false, true},
        {"fail-half-write", false, true},
        // A server that stops storing without saying so: never waited for.
        {"write-zero", false, true},
        // The cut is made but cannot be confirmed on a disk that fails to sync.
        {"fail-fsync", true, true},
        {"fail-fsync fail-truncate", true, false},
        {"fail-half-write fail-truncate", true, false},
        // The bytes land but the answer is lost: the line is ours all the same.
        {"fail-after-write", false, true},
        {"fail-after-half-write", false, true},
        {"fail-after-write fail-truncate", true, false},
    };
    for (const auto& c : cases) {
        archiveStream = ArchiveStream();
        std::filesystem::remove(archive);
        Menu(ID_MENUITEM_CREATE);
        ASSERT_TRUE(archiveStream.IsOpen()) << c.faults;
        Type(kMario);
        Click("ID_BUTTON1");
        ASSERT_EQ(OnDisk(), kMarioLine) << c.faults;

        Faults(c.faults);
        Type(kLuca);
        const wxString message = InsertExpectingError();
        EXPECT_TRUE(message.Contains(kIoError)) << c.faults << ": " << message;
        EXPECT_EQ(message.Contains(kPartial), c.warns) << c.faults << ": " << message;
        EXPECT_EQ(message.Contains(kNotSaved), !c.warns) << c.faults << ": " << message;
        EXPECT_EQ(FormValues(), kLuca) << c.faults << ": the form keeps the record";
        EXPECT_EQ(Status(), "Record salvati: 1") << c.faults;
        if (c.takenBack) {
            EXPECT_EQ(OnDisk(), kMarioLine) << c.faults << ": the partial line is taken back";
        } else {
            EXPECT_NE(OnDisk(), kMarioLine) << c.faults << ": the fault left bytes behind";
        }

        Faults("");
        Click("ID_BUTTON1");
        EXPECT_EQ(OnDisk(), kMarioLine + kLucaLine) << c.faults;
        EXPECT_EQ(FormValues(), std::vector<wxString>(5, "")) << c.faults;
        EXPECT_EQ(Status(), "Record salvati: 2") << c.faults;
    }
}

TEST_F(StorageTest, ALeftoverThatCannotBeRemovedBlocksTheNextInsert) {
    Menu(ID_MENUITEM_CREATE);
    Type(kMario);
    Click("ID_BUTTON1");
    Faults("fail-fsync fail-truncate");
    Type(kLuca);
    EXPECT_TRUE(InsertExpectingError().Contains(kPartial));

    // The sync works again, the truncate still does not: appending now would
    // glue the record to its own leftover.
    Faults("fail-truncate");
    const wxString message = InsertExpectingError();
    EXPECT_TRUE(message.Contains(kPartial)) << message;
    EXPECT_EQ(OnDisk(), kMarioLine + kLucaLine) << "nothing appended after the leftover";
    EXPECT_EQ(FormValues(), kLuca);

    Faults("");
    Click("ID_BUTTON1");
    EXPECT_EQ(OnDisk(), kMarioLine + kLucaLine);
    EXPECT_EQ(Status(), "Record salvati: 2");
}

// A Crea Archivio that fails over last year's archive: nothing is left
// half done, and the earlier archive is back under its name, or the box says
// where it is.
TEST_F(StorageTest, AFailedCreateLeavesTheEarlierArchiveWhereTheBoxSays) {
    const struct {
        const char* what;
        const char* faults;
        bool back; // the earlier archive under its own name again
    } cases[] = {
        {"the folder cannot be synced", "fail-dirfsync", true},
        {"nor the name given back", "fail-dirfsync fail-rename-to=archivio.txt", false},
        {"the new archive cannot be created, nor the name given back",
         "fail-create=archivio.txt fail-rename-to=archivio.txt", false},
        {"the lock file's write stores nothing", "write-zero", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = work->File("case-" + std::to_string(&c - cases));
        const wxString message = CreateRefusedOverAnEarlierArchive(folder, c.faults);
        EXPECT_TRUE(message.Contains("Impossibile creare l'archivio")) << message;
        EXPECT_TRUE(message.Contains(kIoError)) << message;
        EXPECT_FALSE(archiveStream.IsOpen());
        EXPECT_FALSE(Field(0)->IsEnabled());
        EXPECT_TRUE(MenuItem(ID_MENUITEM_CREATE)->IsEnabled());
        const std::string listing = ListDir(folder);
        if (c.back) {
            EXPECT_EQ(listing, "archivio.txt") << "the earlier archive is back";
            EXPECT_EQ(ReadFile(folder + "/archivio.txt"), kMarioLine);
            EXPECT_FALSE(message.Contains(wxString::FromUTF8("non è tornato al suo posto")))
                << message;
        } else {
            EXPECT_TRUE(std::regex_match(listing, std::regex(R"(archivio-\d{8}-\d{6}\.txt)")))
                << "only the earlier archive, under its dated name: " << listing;
            EXPECT_EQ(ReadFile(folder + "/" + listing), kMarioLine);
            EXPECT_TRUE(message.Contains(
                wxString::FromUTF8("non è tornato al suo posto: è conservato come " + listing)))
                << message;
        }
        Menu(ID_MENUITEM_CREATE);
        EXPECT_TRUE(archiveStream.IsOpen());
    }
    std::filesystem::current_path(work->path);
}

// A share that stops answering right after the archive was opened: the box
// says why, not that the file is busy for a moment, and nothing is moved.
TEST_F(StorageTest, ACreateWhoseStatFailsSaysWhy) {
    const struct {
        const char* faults;
        const wxString says;
    } cases[] = {
        {"late-stat=archivio.txt", "la cartella condivisa non risponde"},
        {"late-stat-eio=archivio.txt", kIoError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.faults);
        const std::string folder = work->File("case-" + std::to_string(&c - cases));
        const wxString message = CreateRefusedOverAnEarlierArchive(folder, c.faults);
        EXPECT_TRUE(message.Contains("Impossibile creare l'archivio")) << message;
        EXPECT_TRUE(message.Contains(c.says)) << message;
        EXPECT_FALSE(message.Contains("Riprovare fra qualche secondo")) << message;
        EXPECT_FALSE(archiveStream.IsOpen());
        EXPECT_EQ(ListDir(folder), "archivio.txt") << "no lock file, nothing renamed";
        EXPECT_EQ(ReadFile(folder + "/archivio.txt"), kMarioLine);
        Menu(ID_MENUITEM_CREATE);
        EXPECT_TRUE(archiveStream.IsOpen());
    }
    std::filesystem::current_path(work->path);
}

TEST_F(StorageTest, NoRenameFlagsAndNoLinksStillKeepTheEarlierArchive) {
    Faults("no-rename-flags no-link");
    // A name taken this very second must not be replaced either.
    const time_t now = time(nullptr);
    WriteFile(work->File(KeptArchiveName(archive, now, 1)), "older\n");
    WriteFile(work->File(KeptArchiveName(archive, now + 1, 1)), "older\n");
    WriteFile(archive, kMarioLine);

    Menu(ID_MENUITEM_CREATE);
    ASSERT_TRUE(archiveStream.IsOpen());
    const wxString status = Status();
    const std::string kept =
        status.AfterFirst(' ').AfterFirst(' ').AfterFirst(' ').AfterFirst(' ').utf8_string();
    EXPECT_TRUE(std::regex_match(kept, std::regex(R"(archivio-\d{8}-\d{6}(-\d+)?\.txt)")))
        << status;
    EXPECT_EQ(ReadFile(work->File(kept)), kMarioLine);
    EXPECT_EQ(ReadFile(work->File(KeptArchiveName(archive, now, 1))), "older\n");
    EXPECT_EQ(ReadFile(work->File(KeptArchiveName(archive, now + 1, 1))), "older\n");
    Type(kLuca);
    Click("ID_BUTTON1");
    EXPECT_EQ(OnDisk(), kLucaLine);
}

// A shared folder whose server stops answering, or that loses the archive
// to another computer: the box says what happened in the office's words, the
// form keeps the record, and once the share is back the record is saved
// exactly once, in the same archive or in a new one.
TEST_F(StorageTest, NetworkShareFaultsKeepTheRecordAndSaveItOnceWhenBack) {
    const struct {
        const char* what;
        const char* faults;
        bool removedOnServer; // the backing file goes, behind the mount's back
        const char* caption;  // of the box
        const wchar_t* says;  // in the box
        bool rescued;         // a copy of the saved records is named
    } cases[] = {
        {"server gone", "server-gone", false, "Errore", L"la cartella condivisa non risponde",
         false},
        // NFS: the open file is stale and can no longer be read; this
        // computer's copy still can.
        {"removed on an NFS server", "stale", true, "Attenzione", L"sono stati copiati in", true},
        // sshfs: the file's path is gone, its open handle still reads.
        {"removed on an sshfs server", "", true, "Attenzione", L"sono stati copiati in", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        archiveStream = ArchiveStream();
        const std::string folder = work->File("case-" + std::to_string(&c - cases));
        std::filesystem::create_directory(folder);
        std::filesystem::current_path(folder);
        const std::string onDisk = disk + folder.substr(work->path.size()) + "/archivio.txt";
        Menu(ID_MENUITEM_CREATE);
        ASSERT_TRUE(archiveStream.IsOpen());
        Type(kMario);
        Click("ID_BUTTON1");
        ASSERT_EQ(ReadFile(onDisk), kMarioLine);

        Faults(c.faults);
        if (c.removedOnServer)
            std::filesystem::remove(onDisk);
        Type(kLuca);
        wxString message;
        wxTEST_DIALOG(Click("ID_BUTTON1"),
                      CaptureMessageBox(&message, c.caption,
                                        c.removedOnServer ? wxICON_WARNING : wxICON_ERROR));
        EXPECT_TRUE(message.Contains(c.says)) << message;
        EXPECT_EQ(FormValues(), kLuca) << "the form keeps the record";
        Faults("");

        if (!c.removedOnServer) {
            EXPECT_TRUE(message.Contains("premere di nuovo Inserisci")) << message;
            EXPECT_FALSE(MenuItem(ID_MENUITEM_CREATE)->IsEnabled());
            Click("ID_BUTTON1");
            EXPECT_EQ(ReadFile(onDisk), kMarioLine + kLucaLine);
            EXPECT_EQ(Status(), "Record salvati: 2");
            continue;
        }
        EXPECT_TRUE(message.Contains(L"tolto dalla cartella condivisa")) << message;
        EXPECT_TRUE(message.Contains(L"Il record nel modulo non è stato salvato")) << message;
        EXPECT_TRUE(MenuItem(ID_MENUITEM_CREATE)->IsEnabled());
        EXPECT_EQ(Status(), "Nessun archivio aperto");
        const std::string rescued = archiveStream.GetLoss().rescuedAs;
        EXPECT_EQ(!rescued.empty(), c.rescued);
        EXPECT_EQ(ListDir(folder), rescued) << "no other file is left";
        if (!rescued.empty()) {
            EXPECT_TRUE(message.Contains(wxString::FromUTF8(rescued))) << message;
            EXPECT_EQ(ReadFile(folder + "/" + rescued), kMarioLine);
        }
        const std::string local = archiveStream.GetLoss().localCopy;
        EXPECT_TRUE(message.Contains(wxString::FromUTF8(local))) << message;
        EXPECT_EQ(ReadFile(local), kMarioLine) << "this computer's copy: " << local;

        Menu(ID_MENUITEM_CREATE);
        ASSERT_TRUE(archiveStream.IsOpen());
        Click("ID_BUTTON1");
        EXPECT_EQ(ReadFile(onDisk), kLucaLine);
        EXPECT_EQ(Status(), "Record salvati: 1");
    }
    std::filesystem::current_path(work->path);
}

// A failed insert whose line could not be taken back, and the user closes
// instead of retrying: the line goes first; if it cannot, the box names it.
TEST_F(StorageTest, ClosingFirstRemovesAnUnconfirmedLine) {
    const struct {
        const char* what;
        bool healed; // before closing
        bool viaWindow;
    } cases[] = {
        {"Fine once the disk works", true, false},
        {"Fine while it still fails", false, false},
        // Last: the window goes.
        {"the close button while it still fails", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        archiveStream = ArchiveStream();
        std::filesystem::remove(archive);
        Menu(ID_MENUITEM_CREATE);
        Type(kMario);
        Click("ID_BUTTON1");
        Faults("fail-after-write fail-truncate");
        Type(kLuca);
        EXPECT_TRUE(InsertExpectingError().Contains(kPartial));
        ASSERT_EQ(OnDisk(), kMarioLine + kLucaLine) << "the unconfirmed line is there";

        Faults(c.healed ? "" : "fail-truncate");
        wxString message;
        const auto close = [&] {
            if (c.viaWindow) {
                frame->Close();
                frame = nullptr;
            } else {
                Click("ID_BUTTON3");
            }
        };
        if (c.healed) {
            close();
            EXPECT_EQ(OnDisk(), kMarioLine);
        } else {
            wxTEST_DIALOG(close(), CaptureMessageBox(&message, "Attenzione", wxICON_WARNING));
            EXPECT_TRUE(message.Contains(kPartial)) << message;
            EXPECT_TRUE(message.Contains("\"D'Amato, Luca, 2, C, 1/10/2007\"")) << message;
            EXPECT_FALSE(message.Contains(kNotSaved)) << message;
            EXPECT_EQ(OnDisk(), kMarioLine + kLucaLine);
        }
        EXPECT_FALSE(archiveStream.IsOpen());
        Faults("");
    }
    wxTheApp->ProcessIdle();
}

// A server that restarts while the archive is open: the open file is dead
// for good (sshfs answers EIO, gvfs EINVAL) while the name works again. The
// retry opens the archive anew and saves the record once, unless the file
// under the name is no longer the one Tabulo left.
TEST_F(StorageTest, AServerRestartOpensTheArchiveAgainAndSavesTheRecordOnce) {
    enum Name { kept, byAFile, byAFifo }; // what stands under the name meanwhile
    const struct {
        const char* what;
        const char* back; // the faults once the server answers again
        Name replaced;
    } cases[] = {
        {"sshfs: EIO on the old handle", "dead-handles", kept},
        // gvfs opens nothing of the file while the dead handle is open.
        {"gvfs: EINVAL on the old handle", "dead-handles=EINVAL", kept},
        {"the server's file replaced meanwhile", "dead-handles", byAFile},
        // Opened as an archive, it would block the window for good.
        {"a FIFO put under the name meanwhile", "dead-handles", byAFifo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Healed first, so that this case's restart kills the handles open then.
        Faults("");
        archiveStream = ArchiveStream();
        std::filesystem::remove(archive);
        Menu(ID_MENUITEM_CREATE);
        ASSERT_TRUE(archiveStream.IsOpen());
        Type(kMario);
        Click("ID_BUTTON1");
        ASSERT_EQ(OnDisk(), kMarioLine);

        Faults(std::string("server-gone ") + c.back);
        Type(kLuca);
        EXPECT_TRUE(InsertExpectingError().Contains("la cartella condivisa non risponde"));
        Faults(c.back);
        const std::string onDisk = disk + "/archivio.txt";
        if (c.replaced == byAFile)
            WriteFile(onDisk, kLucaLine);
        if (c.replaced == byAFifo) {
            ASSERT_TRUE(std::filesystem::remove(onDisk) && ::mkfifo(onDisk.c_str(), 0644) == 0);
        }
        if (c.replaced != kept) {
            wxString message;
            wxTEST_DIALOG(Click("ID_BUTTON1"),
                          CaptureMessageBox(&message, "Attenzione", wxICON_WARNING));
            EXPECT_TRUE(message.Contains("sostituito")) << message;
            EXPECT_EQ(FormValues(), kLuca) << "the form keeps the record";
            if (c.replaced == byAFile) {
                EXPECT_EQ(OnDisk(), kLucaLine) << "nothing written to the other file";
            }
            EXPECT_TRUE(MenuItem(ID_MENUITEM_CREATE)->IsEnabled());
            std::filesystem::remove(onDisk);
            continue;
        }
        Click("ID_BUTTON1");
        EXPECT_EQ(OnDisk(), kMarioLine + kLucaLine);
        EXPECT_EQ(Status(), "Record salvati: 2");
        // The new descriptor holds the archive's lock and goes on.
        Type(kMario);
        Click("ID_BUTTON1");
        EXPECT_EQ(OnDisk(), kMarioLine + kLucaLine + kMarioLine);
        ArchiveStream other;
        EXPECT_EQ(other.Open(archive), ARCHIVE_IN_USE);
        Click("ID_BUTTON3");
        EXPECT_EQ(ListDir(work->path), "archivio.txt") << "the lock file goes at Fine";
    }
    Faults("");
}

// The connection went after the last record was saved: Fine closes the
// archive without a word of error, since every record was synced when saved.
TEST_F(StorageTest, FineAfterTheConnectionWentSaysNoError) {
    Menu(ID_MENUITEM_CREATE);
    ASSERT_TRUE(archiveStream.IsOpen());
    Type(kMario);
    Click("ID_BUTTON1");
    Faults("dead-handles");
    Click("ID_BUTTON3"); // a box here would fail the test
    EXPECT_FALSE(archiveStream.IsOpen());
    EXPECT_EQ(Status(), "Archivio chiuso: 1 record");
    EXPECT_EQ(OnDisk(), kMarioLine);
    Faults("");
}

// Samba, through smbnetfs, refuses to rename a file that is open.
TEST_F(StorageTest, AnEarlierArchiveIsRenamedWhereOpenFilesCannotBe) {
    WriteFile(archive, kMarioLine);
    Faults("busy-rename");
    Menu(ID_MENUITEM_CREATE);
    ASSERT_TRUE(archiveStream.IsOpen());
    const std::string kept =
        Status().AfterFirst(' ').AfterFirst(' ').AfterFirst(' ').AfterFirst(' ').utf8_string();
    EXPECT_EQ(ReadFile(work->File(kept)), kMarioLine);
    Type(kLuca);
    Click("ID_BUTTON1");
    EXPECT_EQ(OnDisk(), kLucaLine);
}

// A lock file that cannot be removed on a disk that refuses for good: tried
// once, not for seconds on the window's thread, and left as a stale lock
// that the next Crea Archivio here replaces.
TEST_F(StorageTest, ALockFileThatCannotBeRemovedIsTriedOnce) {
    Menu(ID_MENUITEM_CREATE);
    ASSERT_TRUE(archiveStream.IsOpen());
    const std::string refused = controlFile + ".refused";
    std::filesystem::remove(refused);
    Faults("fail-unlink");
    wxString message;
    wxTEST_DIALOG(Click("ID_BUTTON3"), CaptureMessageBox(&message, "Errore", wxICON_ERROR));
    Faults("");
    EXPECT_TRUE(message.Contains("chiuso con tutti i suoi record")) << message;
    EXPECT_TRUE(message.Contains(L"non si è potuto togliere")) << message;
    EXPECT_FALSE(archiveStream.IsOpen());
    std::istringstream tries(ReadFile(refused));
    int count = 0;
    for (std::string line; std::getline(tries, line);)
        ++count;
    EXPECT_EQ(count, 1) << ReadFile(refused);
    EXPECT_EQ(ListDir(work->path), ".~lock.archivio.txt# archivio.txt")
        << "the lock file under its own name, nothing else";

    ArchiveStream next;
    EXPECT_EQ(next.Open(archive), 0) << "a stale lock of this computer";
}

// Someone else writes the lock file while Tabulo lets go of its own: theirs
// stays.
TEST_F(StorageTest, ALockFileReplacedWhileItIsReleasedStays) {
    const int folder = ::open(work->path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ArchiveLockFile lock;
    ArchiveHolder holder;
    ASSERT_EQ(lock.Acquire(folder, "archivio.txt", "", ShareKind::OtherFuse, &holder), 0);
    const std::string calc = "Anna Bianchi,anna,pc2,17.12.2026 10:00,file:///a;";
    const std::string held = controlFile + ".held";
    Faults("hold-read=.~lock.archivio.txt#");
    // While Tabulo reads its lock file to know it as its own.
    std::thread other([&] {
        for (int wait = 0; wait < 1000 && !std::filesystem::exists(held); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        WriteFile(disk + "/calc", calc);
        std::filesystem::rename(disk + "/calc", disk + "/.~lock.archivio.txt#");
        Faults("");
    });
    lock.Release();
    other.join();
    ::close(folder);
    EXPECT_EQ(OnDisk(".~lock.archivio.txt#"), calc);
    EXPECT_EQ(ListDir(disk + "/"), ".~lock.archivio.txt#") << "nothing else left";
}

// A share whose server stops answering (faultfs holds every call) while an
// insert waits on it: the window goes on answering, the form takes none of
// the keys typed meanwhile until the insert is done, the status bar says
// what the window waits for, and once the share answers the record is saved
// once.
TEST_F(StorageTest, AHeldInsertLeavesTheWindowAnsweringAndSavesOnceReleased) {
    ShareCall::SetDelays(200, 60000);
    Menu(ID_MENUITEM_CREATE);
    ASSERT_TRUE(archiveStream.IsOpen());
    Type(kMario);
    Click("ID_BUTTON1");
    ASSERT_EQ(OnDisk(), kMarioLine);

    Type(kLuca);
    Field(0)->SetFocus();
    Hold();
    const auto start = std::chrono::steady_clock::now();
    const auto since = [&start] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
            .count();
    };
    long firstTick = -1;
    long heldAt = -1;
    wxString statusHeld;
    std::vector<wxString> formHeld;
    bool typed = false;
    wxTimer ticker;
    ticker.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (firstTick < 0)
            firstTick = since();
        if (!IsHeld())
            return;
        if (heldAt < 0)
            heldAt = since();
        if (!typed) {
            TypeKey(GDK_KEY_x);
            typed = true;
        }
        if (since() - heldAt > 600) {
            statusHeld = Status();
            formHeld = FormValues();
            Release();
        }
    });
    ticker.Start(20);
    Click("ID_BUTTON1");
    ticker.Stop();

    ASSERT_GE(heldAt, 0)
        << "no tick while the insert was held: the window did not answer, or nothing held it";
    EXPECT_LT(firstTick, 500) << "the window answers while the insert waits";
    EXPECT_EQ(statusHeld,
              "In attesa della cartella condivisa " + wxString::FromUTF8(work->path) + "...");
    EXPECT_EQ(formHeld, kLuca) << "the key typed meanwhile held from the form";
    EXPECT_EQ(OnDisk(), kMarioLine + kLucaLine);
    EXPECT_EQ(Status(), "Record salvati: 2");
    EXPECT_TRUE(RunUntil([this] { return Field(0)->GetValue() == "x"; }))
        << "the key typed meanwhile lands in the cleared form: " << Field(0)->GetValue();
}

// The share still holds the insert when the box asks whether to go on
// waiting. However the user answers, and whenever the share answers, the
// record reaches the archive once and is counted once.
TEST_F(StorageTest, AnInsertWaitedForOrGivenUpOnIsSavedOnce) {
    enum Then { goOn, stopThenItLands, stopThenInsertAgain, stopThenInsertOnceLanded };
    const struct {
        const char* what;
        Then then;
    } cases[] = {
        {"going on waiting, released while the box stands", goOn},
        {"stopped, then the share answers", stopThenItLands},
        {"stopped, then Inserisci again while the share still holds it", stopThenInsertAgain},
        {"stopped, then Inserisci again once the call has landed", stopThenInsertOnceLanded},
    };
    ShareCall::SetDelays(100, 300);
    const wxString folder = wxString::FromUTF8(work->path);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        archiveStream = ArchiveStream();
        NewFrame();
        std::filesystem::remove(archive);
        Menu(ID_MENUITEM_CREATE);
        ASSERT_TRUE(archiveStream.IsOpen());
        Type(kMario);
        Click("ID_BUTTON1");
        ASSERT_EQ(OnDisk(), kMarioLine);

        Type(kLuca);
        Hold();
        wxString message;
        const bool stop = c.then != goOn;
        wxTEST_DIALOG(Click("ID_BUTTON1"),
                      AnswerQuestion(&message, "La cartella condivisa non risponde",
                                     "Continua ad attendere", "Smetti di attendere", !stop, [&] {
                                         EXPECT_TRUE(IsHeld());
                                         if (!stop)
                                             Release();
                                     }));
        EXPECT_TRUE(message.StartsWith("La cartella condivisa " + folder + " non risponde da "))
            << message;
        EXPECT_TRUE(message.Contains("il record resta nel modulo")) << message;
        if (!stop) {
            EXPECT_EQ(OnDisk(), kMarioLine + kLucaLine);
            EXPECT_EQ(Status(), "Record salvati: 2");
            EXPECT_EQ(FormValues(), std::vector<wxString>(5, ""));
            continue;
        }
        EXPECT_EQ(FormValues(), kLuca) << "the form keeps the record given up on";
        EXPECT_EQ(Status(), "Record non salvato: la cartella condivisa non risponde");
        EXPECT_EQ(OnDisk(), kMarioLine) << "still held";

        switch (c.then) {
        case goOn:
            break;
        case stopThenItLands:
            Release();
            EXPECT_TRUE(RunUntil([this] { return Status() == "Record salvati: 2"; })) << Status();
            EXPECT_EQ(FormValues(), std::vector<wxString>(5, ""));
            break;
        case stopThenInsertAgain: {
            wxString again;
            wxTEST_DIALOG(Click("ID_BUTTON1"),
                          AnswerQuestion(&again, "La cartella condivisa non risponde",
                                         "Continua ad attendere", "Smetti di attendere", true,
                                         [this] { Release(); }));
            EXPECT_TRUE(again.Contains(L"Un comando precedente")) << again;
            EXPECT_EQ(Status(), "Record salvati: 2");
            EXPECT_EQ(FormValues(), std::vector<wxString>(5, ""));
            break;
        }
        case stopThenInsertOnceLanded:
            Release();
            // On disk, before the window has heard of it.
            ASSERT_TRUE(ShareCall::WaitUntilIdle(10000));
            Click("ID_BUTTON1");
            EXPECT_EQ(Status(), "Record salvati: 2");
            EXPECT_EQ(FormValues(), std::vector<wxString>(5, ""));
            break;
        }
        wxTheApp->Yield(true);
        EXPECT_EQ(OnDisk(), kMarioLine + kLucaLine) << "the record once";
        EXPECT_EQ(archiveStream.GetRecordCount(), 2u);
        // And the archive goes on.
        Type(kMario);
        Click("ID_BUTTON1");
        EXPECT_EQ(OnDisk(), kMarioLine + kLucaLine + kMarioLine);
        EXPECT_EQ(Status(), "Record salvati: 3");
    }
}

// Crea Archivio and Fine wait on a share that holds them as an insert does,
// with the window answering, and go on once it answers.
TEST_F(StorageTest, CreateAndFineWaitForAHeldShareWithTheWindowAnswering) {
    ShareCall::SetDelays(100, 60000);
    for (const auto& c : kCommandCases) {
        SCOPED_TRACE(c.what);
        PrepareCommand(c);
        Hold();
        int ticksHeld = 0;
        wxString statusHeld;
        wxTimer ticker;
        ticker.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (!IsHeld())
                return;
            if (++ticksHeld == 15) {
                statusHeld = Status();
                Release();
            }
        });
        ticker.Start(20);
        RunCommand(c);
        ticker.Stop();
        EXPECT_EQ(ticksHeld, 15) << "the window's timer runs while the share holds the call";
        EXPECT_TRUE(statusHeld.StartsWith("In attesa della cartella condivisa ")) << statusHeld;
        EXPECT_TRUE(Status().StartsWith(c.status)) << Status();
        EXPECT_EQ(archiveStream.IsOpen(), !c.done);
        if (!c.done) {
            EXPECT_TRUE(Field(0)->IsEnabled()) << "the form unlocked";
        }
        EXPECT_EQ(OnDisk(), c.done ? kMarioLine : "");
    }
}

// Crea Archivio and Fine given up on while the share holds them: once the
// share answers, the window shows what they did after all.
TEST_F(StorageTest, ACommandGivenUpOnShowsWhatItDidOnceTheShareAnswers) {
    ShareCall::SetDelays(100, 300);
    for (const auto& c : kCommandCases) {
        SCOPED_TRACE(c.what);
        PrepareCommand(c);
        Hold();
        wxString message;
        wxTEST_DIALOG(RunCommand(c),
                      AnswerQuestion(&message, "La cartella condivisa non risponde",
                                     "Continua ad attendere", "Smetti di attendere", false));
        EXPECT_TRUE(message.Contains(L"il comando non è eseguito")) << message;
        EXPECT_EQ(Status(), "La cartella condivisa non risponde");
        EXPECT_EQ(Field(0)->IsEnabled(), c.done) << "the form as it was";
        EXPECT_EQ(MenuItem(ID_MENUITEM_CREATE)->IsEnabled(), !c.done);

        Release();
        EXPECT_TRUE(RunUntil([&] { return Status().StartsWith(c.status); })) << Status();
        EXPECT_EQ(archiveStream.IsOpen(), !c.done);
        if (c.done)
            continue;
        EXPECT_TRUE(Field(0)->IsEnabled()) << "the form unlocked";
        EXPECT_FALSE(MenuItem(ID_MENUITEM_CREATE)->IsEnabled());
        Type(kLuca);
        Click("ID_BUTTON1");
        EXPECT_EQ(OnDisk(), kLucaLine);
    }
}

} // namespace

namespace {

// A failed insert whose line could not be taken back, then the archive
// renamed on the server (to a class's name): a name that leads nowhere may
// be a move as well as a removal, so the box neither says the records were
// deleted nor that the record in the form is nowhere, and it names this
// computer's copy of the records.
TEST_F(StorageTest, AnArchiveMovedAfterAFailedInsertIsNotToldDeleted) {
    Menu(ID_MENUITEM_CREATE);
    ASSERT_TRUE(archiveStream.IsOpen());
    Type(kMario);
    Click("ID_BUTTON1");
    Faults("fail-after-write fail-truncate");
    Type(kLuca);
    InsertExpectingError();
    Faults("");
    std::filesystem::rename(disk + "/archivio.txt", disk + "/classe-3B.txt");

    wxString message;
    wxTEST_DIALOG(Click("ID_BUTTON1"), CaptureMessageBox(&message, "Attenzione", wxICON_WARNING));
    EXPECT_FALSE(message.Contains("cancellat")) << message;
    EXPECT_FALSE(message.Contains(kNotSaved)) << message;
    EXPECT_FALSE(message.Contains(L"Il record nel modulo non è stato salvato")) << message;
    EXPECT_TRUE(message.Contains("spostato o rinominato")) << message;
    const std::string local = archiveStream.GetLoss().localCopy;
    EXPECT_TRUE(message.Contains(wxString::FromUTF8(local))) << message;
    EXPECT_EQ(ReadFile(local), kMarioLine);
    EXPECT_EQ(OnDisk("classe-3B.txt"), kMarioLine + kLucaLine) << "the moved file ends with it";
}

// This computer's copy of a share's records stays when the session loses
// its archive, and the next start names it; a copy still in use by an open
// archive is not a left one, and a clean Fine leaves none.
TEST_F(StorageTest, ACopyLeftByALostArchiveIsNamedAtTheNextStart) {
    for (const std::string& left : LeftSessionCopies(SessionCopyFolder()))
        std::filesystem::remove(left); // earlier cases' losses
    Menu(ID_MENUITEM_CREATE);
    Type(kMario);
    Click("ID_BUTTON1");
    const std::string live = archiveStream.GetLocalCopy();
    ASSERT_NE(live, "");
    EXPECT_EQ(live.rfind(SessionCopyFolder() + "/", 0), 0u) << live;
    struct stat st = {};
    ASSERT_EQ(::stat(live.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "pupils' data, for the user alone";
    frame->ReportLeftCopies(); // no box: the copy is in use
    Click("ID_BUTTON3");
    EXPECT_FALSE(std::filesystem::exists(live)) << "a clean Fine leaves no copy";

    archiveStream = ArchiveStream();
    Menu(ID_MENUITEM_CREATE);
    Type(kLuca);
    Click("ID_BUTTON1");
    const std::string kept = archiveStream.GetLocalCopy();
    std::filesystem::remove(disk + "/archivio.txt");
    wxString lost;
    wxTEST_DIALOG(Click("ID_BUTTON3"), CaptureMessageBox(&lost, "Attenzione", wxICON_WARNING));
    EXPECT_TRUE(lost.Contains(wxString::FromUTF8(kept))) << lost;
    ASSERT_EQ(ReadFile(kept), kLucaLine);

    wxString message;
    wxTEST_DIALOG(frame->ReportLeftCopies(),
                  CaptureMessageBox(&message, "Attenzione", wxICON_WARNING));
    EXPECT_TRUE(message.Contains(wxString::FromUTF8(kept))) << message;
}

} // namespace

namespace {

// Fine with the share's server away: neither the last look nor the removal
// of the lock file can be made. The box says so, and names this computer's
// copy of the records, which stays.
TEST_F(StorageTest, FineWithTheServerAwaySaysWhatCouldNotBeDone) {
    Menu(ID_MENUITEM_CREATE);
    Type(kMario);
    Click("ID_BUTTON1");
    const std::string copy = archiveStream.GetLocalCopy();
    ASSERT_NE(copy, "");

    Faults("server-gone");
    wxString message;
    wxTEST_DIALOG(Click("ID_BUTTON3"), CaptureMessageBox(&message, "Errore", wxICON_ERROR));
    Faults("");
    EXPECT_TRUE(message.Contains("la cartella condivisa non risponde")) << message;
    EXPECT_TRUE(message.Contains(wxString::FromUTF8(copy))) << message;
    EXPECT_TRUE(message.Contains("Il file di blocco")) << message;
    EXPECT_EQ(ReadFile(copy), kMarioLine);
    EXPECT_TRUE(std::filesystem::exists(disk + "/.~lock.archivio.txt#")) << "left, as the box says";
    EXPECT_EQ(OnDisk(), kMarioLine);
}

} // namespace
