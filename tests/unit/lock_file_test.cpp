// The lock file beside the archive, as LibreOffice writes and reads it, and
// the kind of share a folder is on.
#include "lock_file.h"
#include "lock_process.h"
#include "other_process.h"
#include "share_kind.h"
#include "student_archive.h"
#include "temp_dir.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kLock = ".~lock.archivio.txt#";
const std::string kLine = "Rossi\tMario\t3\tB\t12/5/2006\n";

TEST(LockEntryTest, ReadsLibreOfficeLinesAndRefusesBrokenOnes) {
    const struct {
        const char* what;
        const char* text;
        bool valid;
        const char* name;
        const char* account;
        const char* host;
        const char* since;
    } cases[] = {
        {"Calc with a name",
         "Mario Rossi,mario,pc2,17.12.2026 10:00,file:///home/mario/.config/"
         "libreoffice/4;",
         true, "Mario Rossi", "mario", "pc2", "17.12.2026 10:00"},
        {"Calc without a name", ",segreteria,pc-ufficio,01.09.2026 08:05,file:///x;", true, "",
         "segreteria", "pc-ufficio", "01.09.2026 08:05"},
        {"a comma in the name", "Rossi\\, Mario,mario,pc2,17.12.2026 10:00,;", true, "Rossi, Mario",
         "mario", "pc2", "17.12.2026 10:00"},
        {"a semicolon and a backslash", "A\\;B\\\\C,mario,pc2,17.12.2026 10:00,;", true, "A;B\\C",
         "mario", "pc2", "17.12.2026 10:00"},
        {"Tabulo's own", "Mario Rossi (Tabulo),mario,pc1,17.12.2026 09:00,;", true,
         "Mario Rossi (Tabulo)", "mario", "pc1", "17.12.2026 09:00"},
        {"empty", "", false, "", "", "", ""},
        {"cut in the host", "Mario Rossi,mario,pc", false, "", "", "", ""},
        {"no closing semicolon", "Mario Rossi,mario,pc2,17.12.2026 10:00,", false, "", "", "", ""},
        {"four fields", "Mario Rossi,mario,pc2,17.12.2026 10:00;", false, "", "", "", ""},
        {"a dangling escape", "Mario\\", false, "", "", "", ""},
    };
    for (const auto& c : cases) {
        LockFileEntry entry;
        ASSERT_EQ(ParseLockEntry(c.text, &entry), c.valid) << c.what;
        if (!c.valid)
            continue;
        EXPECT_EQ(entry.name, c.name) << c.what;
        EXPECT_EQ(entry.account, c.account) << c.what;
        EXPECT_EQ(entry.host, c.host) << c.what;
        EXPECT_EQ(entry.since, c.since) << c.what;
    }
}

TEST(LockEntryTest, WritesWhatItReadsAndNamesTabulo) {
    LockFileEntry entry;
    entry.name = "Rossi, Mario; \\ (Tabulo)";
    entry.account = "m,r";
    entry.host = "pc;1";
    entry.since = "17.12.2026 10:00";
    const std::string text = FormatLockEntry(entry);
    EXPECT_EQ(text.back(), ';');
    EXPECT_EQ(text.find('\n'), std::string::npos) << "one line, no line feed";
    LockFileEntry back;
    ASSERT_TRUE(ParseLockEntry(text, &back)) << text;
    EXPECT_EQ(back.name, entry.name);
    EXPECT_EQ(back.account, entry.account);
    EXPECT_EQ(back.host, entry.host);
    EXPECT_TRUE(IsTabuloEntry(back));

    const LockFileEntry own = OwnLockEntry(time(nullptr));
    EXPECT_TRUE(IsTabuloEntry(own)) << own.name;
    EXPECT_FALSE(own.account.empty());
    EXPECT_EQ(own.host, ThisComputer());
    EXPECT_TRUE(std::regex_match(own.since, std::regex(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d)")))
        << own.since;
}

// The process the entry names goes where LibreOffice reads only its own
// profile's URL: it is no file URL, so never taken for a LibreOffice's.
TEST(LockProcessTest, TheEntryNamesThisProcessInTheProfileField) {
    LockProcess self;
    if (!ThisProcess(&self))
        GTEST_SKIP() << "this system tells no machine id, boot id or /proc";
    EXPECT_EQ(self.pid, static_cast<long>(::getpid()));
    EXPECT_EQ(self.started, StartTimeOf(::getpid()));
    EXPECT_EQ(self.machine.size(), 32u) << self.machine;

    const LockFileEntry own = OwnLockEntry(time(nullptr));
    EXPECT_EQ(own.profileUrl.rfind("file:", 0), std::string::npos) << own.profileUrl;
    EXPECT_EQ(own.profileUrl.find_first_of(",;\\"), std::string::npos)
        << "nothing to escape: " << own.profileUrl;
    LockProcess named;
    ASSERT_TRUE(ParseLockProcess(own.profileUrl, &named)) << own.profileUrl;
    EXPECT_EQ(named.machine, self.machine);
    EXPECT_EQ(named.boot, self.boot);
    EXPECT_EQ(named.pidNamespace, self.pidNamespace);
    EXPECT_EQ(named.pid, self.pid);
    EXPECT_EQ(named.started, self.started);
    LockFileEntry back;
    ASSERT_TRUE(ParseLockEntry(FormatLockEntry(own), &back));
    EXPECT_EQ(back.profileUrl, own.profileUrl);
    EXPECT_EQ(back.host, ThisComputer()) << "the host field as LibreOffice shows it";
}

TEST(LockProcessTest, ReadsOnlyWhatTabuloWrote) {
    const struct {
        const char* what;
        const char* field;
        bool valid;
    } cases[] = {
        {"Tabulo's", "tabulo:machine=0123abcd&boot=b-1&pidns=4026531836&pid=42&start=777", true},
        {"a later Tabulo's, with more",
         "tabulo:machine=0123abcd&boot=b-1&pidns=4026531836&pid=42&start=777&more=x", true},
        {"an older Tabulo's", "", false},
        {"LibreOffice's profile", "file:///home/anna/.config/libreoffice/4", false},
        {"no machine", "tabulo:boot=b-1&pidns=4026531836&pid=42&start=777", false},
        {"an empty machine", "tabulo:machine=&boot=b-1&pidns=4026531836&pid=42&start=777", false},
        {"no start", "tabulo:machine=0123abcd&boot=b-1&pidns=4026531836&pid=42", false},
        {"a pid that is no number",
         "tabulo:machine=0123abcd&boot=b-1&pidns=4026531836&pid=4x&start=777", false},
        {"pid 0", "tabulo:machine=0123abcd&boot=b-1&pidns=4026531836&pid=0&start=777", false},
        {"a pair without a value", "tabulo:machine=0123abcd&boot&pidns=4026531836&pid=42&start=777",
         false},
    };
    for (const auto& c : cases) {
        LockProcess process;
        ASSERT_EQ(ParseLockProcess(c.field, &process), c.valid) << c.what;
        if (!c.valid)
            continue;
        EXPECT_EQ(process.machine, "0123abcd") << c.what;
        EXPECT_EQ(process.boot, "b-1") << c.what;
        EXPECT_EQ(process.pidNamespace, "4026531836") << c.what;
        EXPECT_EQ(process.pid, 42) << c.what;
        EXPECT_EQ(process.started, 777u) << c.what;
        EXPECT_EQ(FormatLockProcess(process).rfind("tabulo:machine=0123abcd&boot=b-1&", 0), 0u)
            << c.what;
    }
}

class ArchiveLockTest : public ::testing::Test {
protected:
    std::string Lock() const { return ReadFile(dir.File(kLock)); }
    void PutLock(const std::string& text) const { WriteFile(dir.File(kLock), text); }
    // Whether `text` is this program's entry, whatever minute it was written in.
    static bool IsOwn(const std::string& text) {
        LockFileEntry entry;
        const LockFileEntry own = OwnLockEntry(time(nullptr));
        return ParseLockEntry(text, &entry) && entry.name == own.name &&
               entry.account == own.account && entry.host == own.host;
    }

    // Opens the archive of `scratch` with the lock file `lock` beside it:
    // taken over (false, with *kept the earlier archive's new name), or kept
    // as someone else's, with nothing in the folder changed (true).
    static bool OpenBesideALockFile(const char* what, const TempDir& scratch,
                                    const std::string& lock, bool keptAsTheirs,
                                    ArchiveHolder::Kind kind, bool thisComputer, ArchiveStream* s,
                                    std::string* kept) {
        const std::string name = scratch.File("archivio.txt");
        WriteFile(name, kLine);
        WriteFile(scratch.File(kLock), lock);
        const std::string before = ListDir(scratch.path);
        const int err = s->Open(name, kept);
        if (!keptAsTheirs) {
            EXPECT_EQ(err, 0) << what;
            EXPECT_TRUE(IsOwn(ReadFile(scratch.File(kLock)))) << what;
            EXPECT_EQ(ReadFile(scratch.File(*kept)), kLine) << what;
            return false;
        }
        EXPECT_EQ(err, ARCHIVE_IN_USE) << what;
        EXPECT_EQ(s->GetHolder().kind, kind) << what;
        EXPECT_EQ(s->GetHolder().thisComputer, thisComputer) << what;
        EXPECT_EQ(s->GetHolder().lockText, lock) << what;
        EXPECT_EQ(ListDir(scratch.path), before) << what;
        EXPECT_EQ(ReadFile(name), kLine) << what;
        EXPECT_EQ(ReadFile(scratch.File(kLock)), lock) << what;
        return true;
    }

    TempDir dir;
    std::string archive = dir.File("archivio.txt");
    ArchiveStream stream;
};

TEST_F(ArchiveLockTest, OpenWritesTheLockFileAndEveryWayOutRemovesIt) {
    ASSERT_EQ(stream.Open(archive), 0);
    LockFileEntry entry;
    ASSERT_TRUE(ParseLockEntry(Lock(), &entry)) << Lock();
    EXPECT_TRUE(IsTabuloEntry(entry));
    EXPECT_EQ(entry.host, ThisComputer());
    ASSERT_EQ(stream.Append(kLine), 0);
    ASSERT_EQ(stream.Close(), 0);
    EXPECT_EQ(ListDir(dir.path), "archivio.txt") << "Fine";

    {
        ArchiveStream scoped;
        ASSERT_EQ(scoped.Open(archive), 0);
        EXPECT_EQ(ListDir(dir.path).find(kLock), 0u);
    }
    EXPECT_EQ(ListDir(dir.path).find(kLock), std::string::npos) << "the end of the process";

    ASSERT_EQ(stream.Open(archive), 0);
    ASSERT_EQ(::unlink(archive.c_str()), 0);
    EXPECT_EQ(stream.Append(kLine), ARCHIVE_DELETED);
    EXPECT_EQ(ListDir(dir.path).find(kLock), std::string::npos) << "a lost archive";

    // A failed open leaves no lock file behind.
    ASSERT_EQ(::mkdir(archive.c_str(), 0755), 0);
    EXPECT_EQ(stream.Open(archive), EISDIR);
    EXPECT_EQ(ListDir(dir.path).find(kLock), std::string::npos) << "a failed open";
}

// A lock file already beside the archive: kept, with nothing in the folder
// changed, unless it is a stale one of this computer's.
TEST_F(ArchiveLockTest, SomeoneElsesLockFileKeepsTheFolderAsItIs) {
    const std::string here = ThisComputer();
    const struct {
        const char* what;
        std::string lock;
        bool kept;
        ArchiveHolder::Kind kind;
        bool thisComputer;
    } cases[] = {
        {"Calc on another computer", "Anna Bianchi,anna,pc2,17.12.2026 08:30,file:///a;", true,
         ArchiveHolder::Kind::LibreOffice, false},
        {"Tabulo on another computer", "Luca Verdi (Tabulo),luca,pc2,17.12.2026 08:30,;", true,
         ArchiveHolder::Kind::Tabulo, false},
        {"a half-written lock file", "Anna Bianchi,an", true, ArchiveHolder::Kind::Unknown, false},
        // An older Tabulo's, naming only the host, and nothing here holds
        // the archive: killed on this computer.
        {"a stale older Tabulo of this computer",
         "Luca Verdi (Tabulo),luca," + here + ",17.12.2026 08:30,;", false,
         ArchiveHolder::Kind::None, false},
    };
    for (const auto& c : cases) {
        TempDir scratch;
        const std::string name = scratch.File("archivio.txt");
        ArchiveStream s;
        std::string kept;
        if (!OpenBesideALockFile(c.what, scratch, c.lock, c.kept, c.kind, c.thisComputer, &s,
                                 &kept))
            continue;

        // The user takes it over only as it was shown to them.
        EXPECT_EQ(s.Open(name, &kept, c.lock + "changed"), ARCHIVE_IN_USE) << c.what;
        ASSERT_EQ(s.Open(name, &kept, c.lock), 0) << c.what;
        EXPECT_TRUE(IsOwn(ReadFile(scratch.File(kLock)))) << c.what;
        EXPECT_EQ(ReadFile(scratch.File(kept)), kLine) << c.what;
    }
}

// A Tabulo's lock file that names its process: a live one of this computer
// is never taken for a stale one, however the folder was reached (the fcntl
// lock that older Tabulos looked at is seen only through the same mount); a
// gone one is taken over without asking. One of another computer with this
// host name, or whose process cannot be looked at, is asked about.
TEST_F(ArchiveLockTest, ALockFileOfThisComputerIsKnownByItsProcess) {
    LockProcess self;
    if (!ThisProcess(&self))
        GTEST_SKIP() << "this system tells no machine id, boot id or /proc";
    const std::string here = ThisComputer();
    // Our parent runs for as long as we do, and holds no lock of any kind here.
    LockProcess alive = self;
    alive.pid = ::getppid();
    alive.started = StartTimeOf(::getppid());
    ASSERT_NE(alive.started, 0u);
    LockProcess gone = self;
    gone.pid = GonePid();
    LockProcess reused = alive;
    reused.started += 1;
    LockProcess rebooted = alive;
    rebooted.boot = "00000000-0000-0000-0000-000000000000";
    LockProcess clone = gone;
    clone.machine = std::string(32, '0');
    LockProcess elsewhere = gone;
    elsewhere.pidNamespace = "1";
    LockProcess zombie = self;
    zombie.pid = ZombiePid();
    zombie.started = StartTimeOf(static_cast<pid_t>(zombie.pid));
    const struct {
        const char* what;
        std::string lock;
        bool kept;
        bool thisComputer;
    } cases[] = {
        {"a live Tabulo of this computer", TabuloLockOf(alive, here), true, true},
        {"a Tabulo of this computer that is gone", TabuloLockOf(gone, here), false, false},
        {"its number taken by another process", TabuloLockOf(reused, here), false, false},
        {"killed, and not reaped yet", TabuloLockOf(zombie, here), false, false},
        {"before this computer started again", TabuloLockOf(rebooted, here), false, false},
        {"another computer with this host name", TabuloLockOf(clone, here), true, false},
        {"this computer under another host name", TabuloLockOf(gone, here + "-2"), true, false},
        {"a process in another pid namespace", TabuloLockOf(elsewhere, here), true, false},
    };
    for (const auto& c : cases) {
        TempDir scratch;
        ArchiveStream s;
        std::string kept;
        OpenBesideALockFile(c.what, scratch, c.lock, c.kept, ArchiveHolder::Kind::Tabulo,
                            c.thisComputer, &s, &kept);
    }
    ::waitpid(static_cast<pid_t>(zombie.pid), nullptr, 0);
}

// Whatever a live Tabulo of this computer is doing, its lock file is not
// taken for one a killed Tabulo left behind.
TEST_F(ArchiveLockTest, ALiveTabuloOfThisComputerIsNotStale) {
    const std::string before = ListDir(dir.path);
    {
        SCOPED_TRACE("with its archive open");
        ArchiveStream first;
        ASSERT_EQ(first.Open(archive), 0);
        ASSERT_EQ(first.Append(kLine), 0);
        const std::string lock = Lock();
        EXPECT_EQ(stream.Open(archive), ARCHIVE_IN_USE);
        EXPECT_EQ(stream.GetHolder().kind, ArchiveHolder::Kind::Tabulo);
        EXPECT_TRUE(stream.GetHolder().thisComputer);
        EXPECT_EQ(Lock(), lock);
        EXPECT_EQ(first.Append(kLine), 0) << "the first goes on";
    }
    {
        // As while it renames last year's archive aside, which on a share
        // can take seconds: it has its lock file, and no archive to lock.
        SCOPED_TRACE("between its lock file and its archive");
        ::unlink(archive.c_str());
        const int folder = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folder, 0);
        ArchiveLockFile first;
        ArchiveHolder ignored;
        ASSERT_EQ(first.Acquire(folder, "archivio.txt", "", ShareKind::Local, &ignored), 0);
        const std::string lock = Lock();
        EXPECT_EQ(stream.Open(archive), ARCHIVE_IN_USE);
        EXPECT_EQ(stream.GetHolder().kind, ArchiveHolder::Kind::Tabulo);
        EXPECT_EQ(Lock(), lock);
        EXPECT_EQ(ListDir(dir.path), kLock) << "no archive made meanwhile";
        first.Release();
        ::close(folder);
        EXPECT_EQ(stream.Open(archive), 0) << "free once it lets go";
        ASSERT_EQ(stream.Close(), 0);
    }
    {
        // As when its removal failed: the entry names this very process,
        // which holds it no longer.
        SCOPED_TRACE("its lock file left behind once it let go");
        const int folder = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folder, 0);
        ArchiveLockFile first;
        ArchiveHolder ignored;
        ASSERT_EQ(first.Acquire(folder, "archivio.txt", "", ShareKind::Local, &ignored), 0);
        const std::string lock = Lock();
        first.Release();
        ::close(folder);
        PutLock(lock);
        EXPECT_EQ(stream.Open(archive), 0) << "taken over without asking";
    }
}

// The process's archive, still open as the process ends (its global is
// destroyed after every static made later): its lock file goes with it.
TEST(ProcessArchiveTest, AnArchiveOpenAtTheEndOfTheProcessLeavesNoLockFile) {
    TempDir scratch(true);
    EXPECT_EXIT(
        {
            const int err = OpenArchive(nullptr);
            std::exit(err == 0 ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(ListDir(scratch.path), "archivio.txt");
}

// Someone chose to open the archive anyway, or removed the lock file: Tabulo
// stops writing there and says who, and leaves their lock file alone.
TEST_F(ArchiveLockTest, ALockFileTakenOverStopsTheArchive) {
    const struct {
        const char* what;
        const char* lock; // nullptr: removed
        ArchiveHolder::Kind kind;
        bool fifo = false; // a FIFO in its place, whose plain open would block the window
    } cases[] = {
        {"Calc opened it anyway", "Anna Bianchi,anna,pc2,17.12.2026 10:00,file:///a;",
         ArchiveHolder::Kind::LibreOffice},
        {"removed", nullptr, ArchiveHolder::Kind::None},
        {"a FIFO in its place", nullptr, ArchiveHolder::Kind::Unknown, true},
    };
    for (const auto& c : cases) {
        TempDir scratch;
        const std::string name = scratch.File("archivio.txt");
        ArchiveStream s;
        ASSERT_EQ(s.Open(name), 0) << c.what;
        ASSERT_EQ(s.Append(kLine), 0) << c.what;
        if (c.lock)
            WriteFile(scratch.File(kLock), c.lock);
        else
            ::unlink(scratch.File(kLock).c_str());
        if (c.fifo) {
            ASSERT_EQ(::mkfifo(scratch.File(kLock).c_str(), 0600), 0) << c.what;
        }
        EXPECT_EQ(s.Append("never written\n"), ARCHIVE_TAKEN) << c.what;
        EXPECT_EQ(s.GetState(), ArchiveStream::State::Lost) << c.what;
        EXPECT_EQ(s.GetLoss().takenBy.kind, c.kind) << c.what;
        if (c.lock) {
            EXPECT_EQ(s.GetLoss().takenBy.entry.name, "Anna Bianchi") << c.what;
        }
        EXPECT_EQ(ReadFile(name), kLine) << c.what;
        if (!c.fifo) {
            EXPECT_EQ(ReadFile(scratch.File(kLock)), c.lock ? c.lock : "") << c.what;
        }
        EXPECT_EQ(s.GetLoss().rescuedAs, "") << c.what << ": the archive is where it was";
    }
}

// A classic fcntl lock names its process; it is never taken for a Tabulo.
TEST_F(ArchiveLockTest, AnotherProgramsFcntlLockIsNamed) {
    WriteFile(archive, "");
    const int fd = HoldClassicLock(archive);
    ASSERT_GE(fd, 0);

    EXPECT_EQ(stream.Open(archive), ARCHIVE_IN_USE);
    EXPECT_EQ(stream.GetHolder().kind, ArchiveHolder::Kind::Program);
    EXPECT_EQ(stream.GetHolder().pid, static_cast<long>(::getpid()));
    std::string comm = ReadFile("/proc/self/comm");
    comm.erase(comm.find('\n'));
    EXPECT_EQ(stream.GetHolder().program, comm);
    EXPECT_EQ(ListDir(dir.path), "archivio.txt") << "its lock file is gone with the refusal";
    ::close(fd);
}

TEST(ShareKindTest, TheFolderIsKnownByTheMountItIsOn) {
    const std::string mountInfo =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "30 22 0:40 / /mnt/nas rw,nosuid shared:2 - fuse.sshfs segreteria@nas:/archivi rw\n"
        "31 22 0:41 / /run/user/1000/gvfs rw,nosuid shared:3 - fuse.gvfsd-fuse gvfsd-fuse rw\n"
        "32 22 0:42 / /mnt/samba rw shared:4 - fuse.smbnetfs smbnetfs rw\n"
        "33 22 0:43 / /mnt/cloud rw shared:5 - davfs http://cloud/dav rw\n"
        "34 22 0:44 / /mnt/nfs rw shared:6 - nfs4 server:/export rw\n"
        "35 22 0:45 / /mnt/cifs rw shared:7 - cifs //server/share rw\n"
        "36 22 8:17 / /media/usb\\040stick rw shared:8 - fuseblk /dev/sdb1 rw\n"
        "37 30 0:46 / /mnt/nas/local rw shared:9 - ext4 /dev/sda2 rw\n"
        "38 22 0:47 / /mnt/other rw shared:10 - fuse.faultfs faultfs rw\n"
        "39 22 0:48 / /mnt/dav rw,nosuid shared:11 - fuse http://cloud:8080/dav/ rw\n";
    const struct {
        const char* path;
        ShareKind kind;
    } cases[] = {
        {"/home/segreteria", ShareKind::Local},
        {"/mnt/nas/2026", ShareKind::Sshfs},
        {"/mnt/nasty", ShareKind::Local},
        {"/mnt/nas/local/x", ShareKind::Local},
        {"/run/user/1000/gvfs/smb-share:server=nas,share=archivi/2026", ShareKind::GvfsSmb},
        {"/run/user/1000/gvfs/dav:host=cloud,ssl=false,prefix=%2Fdav", ShareKind::GvfsWebdav},
        {"/run/user/1000/gvfs/davs:host=cloud,ssl=true/x", ShareKind::GvfsWebdav},
        {"/run/user/1000/gvfs/sftp:host=nas", ShareKind::GvfsOther},
        {"/mnt/samba/NAS/archivi", ShareKind::Smbnetfs},
        {"/mnt/cloud", ShareKind::Davfs},
        {"/mnt/nfs/a", ShareKind::Nfs},
        {"/mnt/cifs/a", ShareKind::KernelSmb},
        {"/media/usb stick/a", ShareKind::Local},
        {"/mnt/other", ShareKind::OtherFuse},
        {"/mnt/dav/classe", ShareKind::Davfs},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShareKindFromMountInfo(mountInfo, c.path), c.kind) << c.path;
    EXPECT_FALSE(IsNetworkShare(ShareKind::OtherFuse)) << "a FUSE disk is not a share";
    EXPECT_TRUE(IsWebdav(ShareKind::Davfs));
}

} // namespace
