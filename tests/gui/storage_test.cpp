// The archive commands on storage that fails, through faultfs (run by
// with-fault-fs.sh): what the box says, that the form keeps the record, and
// that once the fault is gone every record is in the file exactly once.
#include "gui_fixture.h"
#include "temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

namespace {

const std::vector<wxString> kMario = {"Mario", "Rossi", "3", "B", "12/5/2006"};
const std::string kMarioLine = "Rossi\tMario\t3\tB\t12/5/2006\n";
const std::vector<wxString> kLuca = {"Luca", "Verdi", "5", "A", "1/2/2007"};
const std::string kLucaLine = "Verdi\tLuca\t5\tA\t1/2/2007\n";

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
        FrameTest::TearDown();
        Faults("");
        work.reset();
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
    std::unique_ptr<TempDir> work;
    std::string disk;
    std::string archive;
};

const wxString kIoError = "errore di lettura o scrittura sul disco";
const wxString kPartial = "copia incompleta";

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
        // The cut is made but cannot be confirmed on a disk that fails to sync.
        {"fail-fsync", true, true},
        {"fail-fsync fail-truncate", true, false},
        {"fail-half-write fail-truncate", true, false},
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

TEST_F(StorageTest, AFailedFolderSyncIsAFailedCreate) {
    WriteFile(archive, kMarioLine);
    Faults("fail-dirfsync");
    wxString message;
    wxTEST_DIALOG(Menu(ID_MENUITEM_CREATE), CaptureMessageBox(&message, "Errore", wxICON_ERROR));
    EXPECT_TRUE(message.Contains("Impossibile creare l'archivio")) << message;
    EXPECT_TRUE(message.Contains(kIoError)) << message;
    EXPECT_FALSE(archiveStream.IsOpen());
    EXPECT_FALSE(Field(0)->IsEnabled());
    EXPECT_TRUE(MenuItem(ID_MENUITEM_CREATE)->IsEnabled());
    EXPECT_EQ(ListDir(work->path), "archivio.txt") << "the earlier archive is back";
    EXPECT_EQ(ReadFile(archive), kMarioLine);

    Faults("");
    Menu(ID_MENUITEM_CREATE);
    EXPECT_TRUE(archiveStream.IsOpen());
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

} // namespace
