#include "fault_dirs.h"
#include "other_process.h"
#include "student_archive.h"
#include "temp_dir.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace {

const std::string kEarlier = "Rossi\tMario\t3\tB\t12/5/2006\n";
const std::string kLuca = "Bianchi\tLuca\t1\tA\t3/3/2007\n";

TEST(ArchiveFault, CreateOnAReadOnlyFileSystemFailsWithItsReason) {
    REQUIRE_FAULT_DIR(ro, "TABULO_RO_DIR");
    ArchiveStream stream;
    EXPECT_EQ(stream.Open(ro + "/archivio.txt"), EROFS);
    EXPECT_FALSE(stream.IsOpen());
    EXPECT_EQ(stream.Append("lost\n"), EBADF);
    EXPECT_EQ(stream.GetPath(), ro + "/archivio.txt");
}

TEST(ArchiveFault, EarlierArchiveStaysPutWhenItCannotBeMoved) {
    REQUIRE_FAULT_DIR(ro, "TABULO_RO_KEPT_DIR");
    ArchiveStream stream;
    EXPECT_EQ(stream.Open(ro + "/archivio.txt"), EROFS);
    EXPECT_EQ(ListDir(ro), "archivio.txt");
    EXPECT_EQ(ReadFile(ro + "/archivio.txt"), kEarlier);
}

TEST(ArchiveFault, EarlierArchiveIsPutBackWhenTheNewOneCannotBeCreated) {
    REQUIRE_FAULT_DIR(dir, "TABULO_NOINODE_DIR");
    ArchiveStream stream;
    std::string kept = "unchanged";
    EXPECT_EQ(stream.Open(dir + "/archivio.txt", &kept), ENOSPC);
    EXPECT_EQ(kept, "unchanged");
    EXPECT_EQ(ListDir(dir), "archivio.txt");
    EXPECT_EQ(ReadFile(dir + "/archivio.txt"), kEarlier);
}

TEST(ArchiveFault, FullDiskKeepsOnlyWholeLinesAndTheRecordCanBeSavedLater) {
    REQUIRE_FAULT_DIR(full, "TABULO_FULL_DIR");
    TempDir dir(false, full);
    const std::string archive = dir.File("archivio.txt");
    ArchiveStream stream;
    ASSERT_EQ(stream.Open(archive), 0);
    ASSERT_EQ(stream.Append(kEarlier), 0);
    ASSERT_TRUE(FillUp(dir.path));

    // Longer than what is left of the archive's last block, so part of it gets written.
    const std::string big = std::string(6000, 'x') + "\t\t\t\t\n";
    EXPECT_EQ(stream.Append(big), ENOSPC);
    EXPECT_EQ(ReadFile(archive), kEarlier) << "the partial line is truncated away";
    EXPECT_EQ(stream.GetRecordCount(), 1u);

    ASSERT_EQ(::unlink(dir.File("filler").c_str()), 0);
    EXPECT_EQ(stream.Append(big), 0);
    EXPECT_EQ(ReadFile(archive), kEarlier + big);
    EXPECT_EQ(stream.GetRecordCount(), 2u);
}

TEST(ArchiveFault, ARescueThatCannotBeWrittenIsNotReportedAsMade) {
    REQUIRE_FAULT_DIR(full, "TABULO_FULL_DIR");
    TempDir dir(false, full);
    const std::string archive = dir.File("archivio.txt");
    ArchiveStream stream;
    ASSERT_EQ(stream.Open(archive), 0);
    ASSERT_EQ(stream.Append(kEarlier), 0);
    ASSERT_TRUE(FillUp(dir.path));
    // The deleted archive's blocks stay taken while the stream holds it.
    ASSERT_EQ(::unlink(archive.c_str()), 0);

    EXPECT_EQ(stream.Append("never written\n"), ARCHIVE_DELETED);
    EXPECT_EQ(stream.GetLoss().rescueError, ENOSPC);
    EXPECT_EQ(stream.GetLoss().rescuedAs, "") << "no copy is named when none was made";
    EXPECT_EQ(ListDir(dir.path), "filler") << "no partial copy is left behind";
}

// On faultfs with the kernel's cache, as gvfs is mounted (with-fault-fs.sh --cached).
class CachedShareFault : public ::testing::Test {
protected:
    void SetUp() override {
        mount = std::getenv("TABULO_FAULTFS_DIR");
        backing = std::getenv("TABULO_FAULTFS_BACKING");
        const char* control = std::getenv("TABULO_FAULTFS_CONTROL");
        if (!mount || !backing || !control || !std::getenv("TABULO_FAULTFS_CACHED"))
            GTEST_SKIP() << "run through tests/with-fault-fs.sh --cached";
        controlFile = control;
    }
    void TearDown() override { Faults(""); }

    // Where `dir` is on faultfs's own side: what has reached the "server".
    std::string OnServer(const TempDir& dir) const {
        return backing + dir.path.substr(dir.path.rfind('/'));
    }

    void Faults(const std::string& words) const {
        if (!controlFile.empty())
            std::ofstream(controlFile) << words << "\n";
    }

    const char* mount = nullptr;
    const char* backing = nullptr; // the folders as faultfs keeps them, past the kernel's cache
    std::string controlFile;
};

// gvfs, while its server restarts, answers a stat of the archive with a size
// of 0, and the kernel keeps that answer a while and reads no further. The
// archive opened again once the server is back is known for ours; a shorter
// file put in its place still is not.
TEST_F(CachedShareFault, AnArchiveThatReadsShortRightAfterARestartIsAskedItsSize) {
    const std::string shorter = "Neri\tPaolo\n";
    const struct {
        const char* what;
        const char* putOnServer; // meanwhile, in place of the archive; nullptr: nothing
        int err;
        std::string onServer;
    } cases[] = {
        {"the archive as it was", nullptr, 0, kEarlier + kLuca},
        {"a shorter file in its place", shorter.c_str(), ARCHIVE_REPLACED, shorter},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Faults("");
        TempDir dir(false, mount);
        const std::string archive = dir.File("archivio.txt");
        const std::string onServer = OnServer(dir) + "/archivio.txt";
        ArchiveStream stream;
        ASSERT_EQ(stream.Open(archive), 0);
        ASSERT_EQ(stream.Append(kEarlier), 0);

        Faults("dead-handles=EINVAL zero-size");
        EXPECT_NE(stream.Append(kLuca), 0) << "the open file died with the server";
        struct stat heard = {};
        ASSERT_EQ(::stat(archive.c_str(), &heard), 0);
        ASSERT_EQ(heard.st_size, 0) << "the kernel keeps the size it heard";
        if (c.putOnServer)
            WriteFile(onServer, c.putOnServer);

        Faults("dead-handles=EINVAL");
        EXPECT_EQ(stream.Append(kLuca), c.err);
        EXPECT_EQ(ReadFile(onServer), c.onServer);
        EXPECT_EQ(stream.GetRecordCount(), c.err ? 1u : 2u);
    }
}

// Debian 13's gvfs answers a read through a file opened to append with
// ESPIPE: the archive opened again once its server is back is still read,
// and known for ours, and the retry saves the record.
TEST_F(CachedShareFault, AnArchiveOpenedAgainIsReadThroughADescriptorOfItsOwn) {
    TempDir dir(false, mount);
    ArchiveStream stream;
    ASSERT_EQ(stream.Open(dir.File("archivio.txt")), 0);
    ASSERT_EQ(stream.Append(kEarlier), 0);

    Faults("dead-handles=EINVAL no-append-read");
    EXPECT_NE(stream.Append(kLuca), 0) << "the open file died with the server";
    EXPECT_EQ(stream.Append(kLuca), 0);
    EXPECT_EQ(ReadFile(OnServer(dir) + "/archivio.txt"), kEarlier + kLuca);
}

// sshfs, gvfs and smbnetfs number a file by its path and may answer its stat
// from the cache of ours: a file renamed over the archive on the server looks
// like ours by every stat. Its bytes tell it apart, before our line is
// written anywhere.
TEST_F(CachedShareFault, AFileRenamedOverTheArchiveIsToldByItsBytes) {
    const std::string theirs = "Verdi\tGiulia\t2\tC\t3/3/2007\n";
    const struct {
        const char* what;
        std::string putOnServer;
        int err;
    } cases[] = {
        {"a file as long as ours", std::string(kEarlier.size() - 1, 'x') + "\n", ARCHIVE_REPLACED},
        {"a shorter file", theirs, ARCHIVE_REPLACED},
        {"a longer file", theirs + kEarlier, ARCHIVE_REPLACED},
        // A sync tool's copy of ours with a line of theirs: our records are in
        // it, as they left it.
        {"our lines and one more", kEarlier + theirs, ARCHIVE_CHANGED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Faults("path-inodes");
        TempDir dir(false, mount);
        const std::string archive = dir.File("archivio.txt");
        const std::string folderOnServer = OnServer(dir);
        ArchiveStream stream;
        ASSERT_EQ(stream.Open(archive), 0);
        ASSERT_EQ(stream.Append(kEarlier), 0);
        struct stat before = {};
        ASSERT_EQ(::stat(archive.c_str(), &before), 0);

        WriteFile(folderOnServer + "/nuovo.txt", c.putOnServer);
        ASSERT_EQ(::rename((folderOnServer + "/nuovo.txt").c_str(),
                           (folderOnServer + "/archivio.txt").c_str()),
                  0);
        struct stat after = {};
        ASSERT_EQ(::stat(archive.c_str(), &after), 0);
        ASSERT_EQ(after.st_ino, before.st_ino) << "the share shows our number";
        ASSERT_EQ(after.st_size, before.st_size) << "and the size it last knew";

        EXPECT_EQ(stream.Append(kLuca), c.err);
        EXPECT_EQ(stream.GetRecordCount(), 1u);
        EXPECT_EQ(ReadFile(folderOnServer + "/archivio.txt"), c.putOnServer)
            << "their file as they left it";
        std::string rescued = stream.GetLoss().rescuedAs;
        if (!rescued.empty()) {
            EXPECT_EQ(ReadFile(folderOnServer + "/" + rescued), kEarlier);
        }
    }
}

// The same size of 0, heard of the lock file and of the archive while the
// server was away: once it is back, our lock file is still read as ours, the
// next insert saves its record and Close removes the lock file.
TEST_F(CachedShareFault, ALockFileThatReadsEmptyRightAfterARestartIsAskedItsSize) {
    TempDir dir(false, mount);
    const std::string archive = dir.File("archivio.txt");
    const std::string lockFile = dir.File(".~lock.archivio.txt#");
    const std::string folderOnServer = OnServer(dir);
    ArchiveStream stream;
    ASSERT_EQ(stream.Open(archive), 0);
    ASSERT_EQ(stream.Append(kEarlier), 0);

    Faults("zero-size");
    struct stat heard = {};
    ASSERT_EQ(::stat(lockFile.c_str(), &heard), 0);
    ASSERT_EQ(heard.st_size, 0) << "the kernel keeps the size it heard";
    ASSERT_EQ(::stat(archive.c_str(), &heard), 0);
    Faults("");

    EXPECT_EQ(stream.Append(kLuca), 0);
    EXPECT_EQ(stream.GetState(), ArchiveStream::State::Open);
    EXPECT_EQ(stream.Close(), 0);
    EXPECT_EQ(ReadFile(folderOnServer + "/archivio.txt"), kEarlier + kLuca);
    EXPECT_FALSE(std::filesystem::exists(folderOnServer + "/.~lock.archivio.txt#"))
        << "the lock file left on the share";
}

// A share whose server restarted: the archive is opened again by its name,
// and someone else holds it by then. The archive is given up, and our lock
// file goes from the folder all the same.
TEST_F(CachedShareFault, AnArchiveTakenWhileItIsOpenedAgainLeavesNoLockFile) {
    TempDir dir(false, mount);
    const std::string archive = dir.File("archivio.txt");
    const std::string folderOnServer = OnServer(dir);
    ArchiveStream stream;
    ASSERT_EQ(stream.Open(archive), 0);
    ASSERT_EQ(stream.Append(kEarlier), 0);

    Faults("dead-handles");
    EXPECT_NE(stream.Append(kEarlier), 0) << "the open file died with the server";
    ASSERT_TRUE(stream.NeedsReopen());
    // The archive opened again is read to know it for ours: meanwhile, with
    // the dead file let go of, another window takes it.
    // Opened first: the file system serves one call at a time, and holds
    // the read in the meantime. The lock is the kernel's own business.
    const int other = ::open(archive.c_str(), O_RDWR | O_CLOEXEC);
    Faults("dead-handles hold-read=archivio.txt");
    int taken = 0;
    std::thread insert([&] { taken = stream.Append(kEarlier); });
    const std::string held = controlFile + ".held";
    for (int i = 0; i < 500 && !std::filesystem::exists(held); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const int locked = other >= 0 ? ::fcntl(other, F_OFD_SETLK, &lock) : -1;
    Faults("dead-handles");
    insert.join();
    ASSERT_EQ(locked, 0) << "another window takes the archive";
    EXPECT_EQ(taken, ARCHIVE_TAKEN);
    ::close(other);
    EXPECT_EQ(stream.GetState(), ArchiveStream::State::Lost);
    EXPECT_FALSE(std::filesystem::exists(folderOnServer + "/.~lock.archivio.txt#"))
        << "the lock file left on the share";
}

// Another Tabulo of this computer, in a process of its own: it creates the
// archive, saves a record and waits; then it saves another and closes, or is
// killed as a Tabulo that ends without closing.
class OtherTabulo {
public:
    explicit OtherTabulo(const std::string& archive) {
        if (::pipe(orders) != 0 || ::pipe(answers) != 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            ArchiveStream stream;
            int err = stream.Open(archive);
            if (err == 0)
                err = stream.Append(kEarlier);
            Answer(err);
            char order = 0;
            if (::read(orders[0], &order, 1) == 1) {
                err = stream.Append(kLuca);
                Answer(err != 0 ? err : stream.Close());
            }
            ::_exit(0);
        }
        opened = Heard();
    }
    OtherTabulo(const OtherTabulo&) = delete;
    OtherTabulo& operator=(const OtherTabulo&) = delete;
    ~OtherTabulo() {
        Kill();
        for (const int fd : {orders[0], orders[1], answers[0], answers[1]})
            if (fd >= 0)
                ::close(fd);
    }

    // 0 once it saved its second record and closed the archive.
    int SaveAndClose() {
        const char order = 's';
        return ::write(orders[1], &order, 1) == 1 ? Heard() : errno;
    }
    void Kill() {
        if (pid <= 0)
            return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }

    int opened = -1; // what its Open and first insert returned

private:
    void Answer(int err) const {
        if (::write(answers[1], &err, sizeof err) != sizeof err)
            ::_exit(1);
    }
    int Heard() const {
        int err = -1;
        return ::read(answers[0], &err, sizeof err) == sizeof err ? err : -1;
    }

    int orders[2] = {-1, -1};
    int answers[2] = {-1, -1};
    pid_t pid = -1;
};

// One folder reached two ways on one computer (two clients of one share, or
// two accounts' mounts): an fcntl lock taken through one is not seen through
// the other, as here between faultfs and the folder it serves. A live Tabulo
// is known by the process its lock file names, and a gone one is still
// taken over without asking.
TEST_F(CachedShareFault, ATabuloThroughAnotherMountOfTheFolderIsKnownAlive) {
    const struct {
        const char* what;
        bool firstOnServer; // the first Tabulo through faultfs's own folder, the second through
                            // faultfs
        bool killed;
    } cases[] = {
        {"held through the folder, seen through the mount", true, false},
        {"held through the mount, seen through the folder", false, false},
        {"gone, seen through the other mount", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir(false, mount);
        const std::string onMount = dir.File("archivio.txt");
        const std::string onServer = OnServer(dir) + "/archivio.txt";
        const std::string lockOnServer = OnServer(dir) + "/.~lock.archivio.txt#";
        OtherTabulo first(c.firstOnServer ? onServer : onMount);
        ASSERT_EQ(first.opened, 0);
        const std::string lock = ReadFile(lockOnServer);
        if (c.killed)
            first.Kill();

        ArchiveStream second;
        std::string kept;
        const int err = second.Open(c.firstOnServer ? onMount : onServer, &kept);
        if (c.killed) {
            EXPECT_EQ(err, 0) << "a stale lock file of this computer";
            EXPECT_NE(ReadFile(lockOnServer), lock);
            EXPECT_EQ(ReadFile(OnServer(dir) + "/" + kept), kEarlier);
            EXPECT_EQ(second.Close(), 0);
            continue;
        }
        EXPECT_EQ(err, ARCHIVE_IN_USE);
        EXPECT_EQ(second.GetHolder().kind, ArchiveHolder::Kind::Tabulo);
        EXPECT_TRUE(second.GetHolder().thisComputer);
        EXPECT_EQ(ReadFile(lockOnServer), lock);
        EXPECT_EQ(ListDir(OnServer(dir)), ".~lock.archivio.txt# archivio.txt");
        EXPECT_EQ(first.SaveAndClose(), 0) << "the first goes on";
        EXPECT_EQ(ReadFile(onServer), kEarlier + kLuca);
        EXPECT_EQ(ListDir(OnServer(dir)), "archivio.txt");
    }
}

// A failed write that may have stored the line, and a cut that failed too:
// when the archive is then taken, the line may still end the file, and the
// loss says so rather than that the record is nowhere.
TEST_F(CachedShareFault, ALineLeftInAnArchiveTakenMeanwhileIsNamedByTheLoss) {
    TempDir dir(false, mount);
    const std::string folderOnServer = OnServer(dir);
    ArchiveStream stream;
    ASSERT_EQ(stream.Open(dir.File("archivio.txt")), 0);
    ASSERT_EQ(stream.Append(kEarlier), 0);

    Faults("fail-after-write fail-truncate");
    EXPECT_NE(stream.Append(kLuca), 0);
    ASSERT_TRUE(stream.HasPartialTail());
    Faults("");
    WriteFile(folderOnServer + "/.~lock.archivio.txt#",
              "Anna Bianchi,anna,pc2,17.12.2026 10:00,file:///home/anna/.config/libreoffice/4;");

    EXPECT_EQ(stream.Append(kLuca), ARCHIVE_TAKEN);
    EXPECT_EQ(stream.GetLoss().unconfirmedLine, kLuca);
    EXPECT_EQ(ReadFile(folderOnServer + "/archivio.txt"), kEarlier + kLuca);
}

// This computer's copy of the records, for the cases below that lose the
// archive: it must hold every record saved, and only those.
class SessionCopyFault : public CachedShareFault {
protected:
    void SetUp() override {
        CachedShareFault::SetUp();
        stream.KeepCopiesIn(copies.path);
    }
    // A new stream on the archive of `dir`, with its first records.
    void OpenWith(const TempDir& dir, const std::string& saved) {
        stream = ArchiveStream();
        stream.KeepCopiesIn(copies.path);
        ASSERT_EQ(stream.Open(dir.File("archivio.txt")), 0);
        for (std::size_t at = 0, end; at < saved.size(); at = end + 1) {
            end = saved.find('\n', at);
            ASSERT_EQ(stream.Append(saved.substr(at, end + 1 - at)), 0);
        }
    }
    // As the server renames a file it wrote over the archive.
    static void RenameOverArchive(const std::string& folderOnServer) {
        ASSERT_EQ(::rename((folderOnServer + "/nuovo.txt").c_str(),
                           (folderOnServer + "/archivio.txt").c_str()),
                  0);
    }
    // The lines the loss names as saved, in the copy here and beside the archive.
    void ExpectRescued(const std::string& folderOnServer, const std::string& saved) {
        const ArchiveLoss& loss = stream.GetLoss();
        ASSERT_NE(loss.localCopy, "") << "this computer's copy is named";
        EXPECT_EQ(loss.localCopy.rfind(copies.path + "/archivio-copia-", 0), 0u) << loss.localCopy;
        EXPECT_EQ(ReadFile(loss.localCopy), saved);
        if (loss.what != ARCHIVE_CHANGED && loss.what != ARCHIVE_MOVED) {
            ASSERT_NE(loss.rescuedAs, "") << "copied beside the archive too";
            EXPECT_EQ(ReadFile(folderOnServer + "/" + loss.rescuedAs), saved);
        }
    }

    TempDir copies;
    ArchiveStream stream;
};

// Another file under the name at any moment before the write, or at the
// write itself: the line went to a file that is no longer the archive, and
// is never counted, however like ours the new file is.
TEST_F(SessionCopyFault, ALineWrittenToAFileNoLongerUnderTheNameIsNeverCounted) {
    const std::string theirs = "Verdi\tGiulia\t2\tC\t3/3/2007\n";
    const struct {
        const char* what;
        std::string putOnServer;
        bool atTheWrite; // renamed over by the server as the write comes
    } cases[] = {
        {"a new file, at the write", theirs, true},
        // An editor that saved it unchanged, a sync tool that put its copy back.
        {"a byte-for-byte copy, before the insert", kEarlier, false},
        {"a byte-for-byte copy, at the write", kEarlier, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Faults("path-inodes");
        TempDir dir(false, mount);
        const std::string folderOnServer = OnServer(dir);
        OpenWith(dir, kEarlier);

        WriteFile(folderOnServer + "/nuovo.txt", c.putOnServer);
        // The words name files inside faultfs's folder.
        const std::string inside = folderOnServer.substr(std::strlen(backing) + 1);
        if (c.atTheWrite)
            Faults("path-inodes rename-at-write=" + inside + "/nuovo.txt:" + inside +
                   "/archivio.txt");
        else
            RenameOverArchive(folderOnServer);

        EXPECT_EQ(stream.Append(kLuca), ARCHIVE_REPLACED);
        if (c.atTheWrite) {
            ASSERT_TRUE(std::filesystem::exists(controlFile + ".renamed")) << "faultfs renamed";
            std::filesystem::remove(controlFile + ".renamed");
        }
        EXPECT_EQ(stream.GetRecordCount(), 1u);
        EXPECT_EQ(ReadFile(folderOnServer + "/archivio.txt"), c.putOnServer)
            << "the file under the name as they left it";
        ExpectRescued(folderOnServer, kEarlier);
    }
}

// An editor's copy renamed over the archive, with one character of the last
// line changed: told from ours wherever the change is, also by the last look
// at Close, which then keeps this computer's copy.
TEST_F(SessionCopyFault, AnEditedCopyIsToldFromOursByAnyCharacterOfTheLastLine) {
    const struct {
        const char* what;
        std::size_t at;
    } cases[] = {
        {"the first letter", 0},
        {"the date at the line's end", kEarlier.size() - 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Faults("path-inodes");
        TempDir dir(false, mount);
        const std::string folderOnServer = OnServer(dir);
        OpenWith(dir, kLuca + kEarlier);
        std::string edited = kLuca + kEarlier;
        edited[kLuca.size() + c.at] = edited[kLuca.size() + c.at] == '7' ? '8' : '7';
        WriteFile(folderOnServer + "/nuovo.txt", edited);
        RenameOverArchive(folderOnServer);

        EXPECT_EQ(stream.Close(), ARCHIVE_REPLACED);
        EXPECT_EQ(ReadFile(folderOnServer + "/archivio.txt"), edited);
        ExpectRescued(folderOnServer, kLuca + kEarlier);
    }
}

// After the server came back, the archive opened again by its name holds
// our lines and one another program added: changed, not replaced, and our
// records are where they were.
TEST_F(SessionCopyFault, AnArchiveAddedToWhileItsFileWasDeadIsToldChanged) {
    const std::string theirs = "Verdi\tGiulia\t2\tC\t3/3/2007\n";
    TempDir dir(false, mount);
    const std::string folderOnServer = OnServer(dir);
    OpenWith(dir, kEarlier);
    Faults("dead-handles");
    EXPECT_NE(stream.Append(kLuca), 0);
    ASSERT_TRUE(stream.NeedsReopen());
    std::ofstream(folderOnServer + "/archivio.txt", std::ios::app) << theirs;

    EXPECT_EQ(stream.Append(kLuca), ARCHIVE_CHANGED);
    EXPECT_EQ(ReadFile(folderOnServer + "/archivio.txt"), kEarlier + theirs);
    ExpectRescued(folderOnServer, kEarlier);
}

// A failed insert whose line could not be taken back, then the archive
// renamed on the server: once the open file is let go of, a name that leads
// nowhere may be a move as well as a removal. The line is named, since the
// moved file ends with it, and the records are copied out.
TEST_F(SessionCopyFault, AnArchiveMovedAfterAFailedCutIsNotToldDeleted) {
    TempDir dir(false, mount);
    const std::string folderOnServer = OnServer(dir);
    OpenWith(dir, kEarlier);
    Faults("fail-after-write fail-truncate");
    EXPECT_NE(stream.Append(kLuca), 0);
    ASSERT_TRUE(stream.HasPartialTail());
    ASSERT_TRUE(stream.NeedsReopen());
    Faults("");
    ASSERT_EQ(::rename((folderOnServer + "/archivio.txt").c_str(),
                       (folderOnServer + "/classe-3B.txt").c_str()),
              0);

    EXPECT_EQ(stream.Append(kLuca), ARCHIVE_GONE);
    EXPECT_EQ(stream.GetLoss().unconfirmedLine, kLuca);
    EXPECT_EQ(ReadFile(folderOnServer + "/classe-3B.txt"), kEarlier + kLuca);
    ExpectRescued(folderOnServer, kEarlier);
}

// Closed with the archive found whole, the session leaves no copy here.
TEST_F(SessionCopyFault, ACleanCloseLeavesNoCopyAndALossLeavesItForTheNextStart) {
    TempDir dir(false, mount);
    OpenWith(dir, kEarlier);
    const std::string copy = stream.GetLocalCopy();
    ASSERT_NE(copy, "");
    EXPECT_EQ(LeftSessionCopies(copies.path), std::vector<std::string>())
        << "a copy in use is not a left one";
    EXPECT_EQ(stream.Close(), 0);
    EXPECT_FALSE(std::filesystem::exists(copy));

    ASSERT_EQ(stream.Open(dir.File("archivio.txt")), 0);
    ASSERT_EQ(stream.Append(kLuca), 0);
    ASSERT_EQ(::unlink((OnServer(dir) + "/archivio.txt").c_str()), 0);
    EXPECT_NE(stream.Close(), 0);
    EXPECT_EQ(LeftSessionCopies(copies.path), std::vector<std::string>{stream.GetLoss().localCopy});
    EXPECT_EQ(ReadFile(stream.GetLoss().localCopy), kLuca);
}

} // namespace
