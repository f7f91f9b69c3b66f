/*
 * Drives an ArchiveStream against real files in temporary folders and judges it by three things:
 * the code a call returns, the state it is left in, and what the folder holds afterwards. The
 * usual path is Open, which creates the archive and its lock file, then Append for one line at a
 * time, then Close. Many cases then disturb the folder behind the open stream and expect the next
 * call to report a loss, after which GetLoss tells where the records are. Tables of cases make a
 * fresh folder per row, so that one row's leftovers cannot colour the next.
 */
#include "student_archive.h"
#include "temp_dir.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

class ArchiveStreamTest : public ::testing::Test {
protected:
    TempDir dir;
    // Built from dir, so dir has to be declared first: members are initialised in declaration
    // order. They are destroyed in reverse, so the stream goes before its folder does.
    std::string archive = dir.File("archivio.txt");
    ArchiveStream stream;
};

TEST_F(ArchiveStreamTest, CreatesAnEmptyArchiveAndAppendsWholeLinesInOrder) {
    // A sentinel: finding it empty after Open proves that Open wrote to the string, and did not
    // just leave it alone because there was no earlier archive.
    std::string kept = "unchanged";
    ASSERT_EQ(stream.Open(archive, &kept), 0);
    EXPECT_TRUE(stream.IsOpen());
    EXPECT_EQ(kept, "");
    EXPECT_EQ(stream.GetPath(), archive);
    EXPECT_EQ(ReadFile(archive), "");

    // The second line is a record of five empty fields, four tabs and a line feed. It counts like
    // the others, hence the record count of 3 below.
    const char* lines[] = {"Rossi\tMario\t3\tB\t12/5/2006\n", "\t\t\t\t\n",
                           "Verdi\tLuca\t5\tA\tGG/M/AAAA\n"};
    std::string expected;
    for (const char* line : lines) {
        ASSERT_EQ(stream.Append(line), 0);
        expected += line;
        // On disk at once, not at close.
        EXPECT_EQ(ReadFile(archive), expected);
    }
    EXPECT_EQ(stream.GetRecordCount(), 3u);
    EXPECT_EQ(stream.Close(), 0);
    EXPECT_EQ(stream.GetState(), ArchiveStream::State::Closed);
    EXPECT_EQ(ReadFile(archive), expected);
}

TEST_F(ArchiveStreamTest, RelativeNameIsReportedWithTheWorkingDirectory) {
    TempDir cwd(true);
    // A bare name, so the file can land in this folder only if it is the working directory.
    // GetPath must still answer with the full path.
    ASSERT_EQ(stream.Open(ARCHIVE_FILE_NAME), 0);
    EXPECT_EQ(stream.GetPath(), cwd.File("archivio.txt"));
    EXPECT_EQ(ListDir(cwd.path), ".~lock.archivio.txt# archivio.txt");
}

TEST_F(ArchiveStreamTest, AppendWithoutAnOpenArchiveWritesNothing) {
    EXPECT_EQ(stream.Append("lost\n"), EBADF);
    EXPECT_EQ(ListDir(dir.path), "");

    ASSERT_EQ(stream.Open(archive), 0);
    ASSERT_EQ(stream.Append("kept\n"), 0);
    ASSERT_EQ(stream.Close(), 0);
    // A closed stream answers like one that was never opened, and the file keeps just the line
    // from before Close.
    EXPECT_EQ(stream.Append("after close\n"), EBADF);
    EXPECT_EQ(ReadFile(archive), "kept\n");
    EXPECT_EQ(stream.Close(), 0) << "closing twice is harmless";
}

TEST_F(ArchiveStreamTest, EarlierArchiveIsRenamedAsideNotEmptied) {
    WriteFile(archive, "Rossi\tMario\t3\tB\t12/5/2006\n");
    std::string kept;
    ASSERT_EQ(stream.Open(archive, &kept), 0);

    // regex_match has to cover the whole string, so this also proves that kept is a bare file
    // name, without its folder. That is why it goes through dir.File below.
    EXPECT_TRUE(std::regex_match(kept, std::regex(R"(archivio-\d{8}-\d{6}\.txt)"))) << kept;
    EXPECT_EQ(ReadFile(dir.File(kept)), "Rossi\tMario\t3\tB\t12/5/2006\n");
    EXPECT_EQ(ReadFile(archive), "");
    // The listing is compared in byte order: '-' comes before '.', so archivio-<date>.txt stands
    // ahead of archivio.txt.
    EXPECT_EQ(ListDir(dir.path), ".~lock.archivio.txt# " + kept + " archivio.txt");
}

// An archive without a byte in it has nothing to preserve, so no dated file appears and kept comes
// back empty.
TEST_F(ArchiveStreamTest, EmptyEarlierArchiveIsReusedWithoutACopy) {
    WriteFile(archive, "");
    std::string kept;
    ASSERT_EQ(stream.Open(archive, &kept), 0);
    EXPECT_EQ(kept, "");
    EXPECT_EQ(ListDir(dir.path), ".~lock.archivio.txt# archivio.txt");
}

TEST_F(ArchiveStreamTest, TakenKeptNamesAreNeverReplaced) {
    // The stream's clock stands still, so the taken name is the one it tries first.
    static const time_t kNow = 1797498000; // 17.12.2026, 09:00 UTC
    stream.SetClock([](time_t* out) {
        if (out)
            *out = kNow;
        return kNow;
    });
    // Attempt 1 at the frozen time is occupied, so Open has to go on to attempt 2. Taking both
    // names from KeptArchiveName keeps the case independent of the time zone it runs in.
    const std::string taken = KeptArchiveName(archive, kNow, 1);
    WriteFile(dir.File(taken), "older\n");
    WriteFile(archive, "newer\n");

    std::string kept;
    ASSERT_EQ(stream.Open(archive, &kept), 0);
    EXPECT_EQ(kept, KeptArchiveName(archive, kNow, 2));
    EXPECT_EQ(ReadFile(dir.File(kept)), "newer\n");
    EXPECT_EQ(ReadFile(dir.File(taken)), "older\n");
}

TEST_F(ArchiveStreamTest, SomethingOtherThanAFileInTheWayIsLeftAlone) {
    const struct {
        const char* what;
        int (*make)(const char*);
        int error;
    } cases[] = {
        {"directory", [](const char* p) { return mkdir(p, 0755); }, EISDIR},
        {"fifo", [](const char* p) { return mkfifo(p, 0644); }, EEXIST},
    };
    // The same stream is used for both rows, so a refused Open must also leave it fit for another
    // try.
    for (const auto& c : cases) {
        TempDir scratch;
        const std::string name = scratch.File("archivio.txt");
        ASSERT_EQ(c.make(name.c_str()), 0) << c.what;
        EXPECT_EQ(stream.Open(name), c.error) << c.what;
        EXPECT_FALSE(stream.IsOpen()) << c.what;
        // The lock file is missing from this listing too: a refused Open takes its own away again.
        EXPECT_EQ(ListDir(scratch.path), "archivio.txt") << c.what << ": nothing moved";
    }
}

TEST_F(ArchiveStreamTest, MovingHandsOverTheOpenFile) {
    ASSERT_EQ(stream.Open(archive), 0);
    // The source is used after the move on purpose: it must fall back to Unopened and refuse
    // lines, while the new owner goes on writing to the same file.
    ArchiveStream other = std::move(stream);
    EXPECT_EQ(stream.GetState(), ArchiveStream::State::Unopened);
    EXPECT_EQ(stream.Append("lost\n"), EBADF);
    EXPECT_EQ(other.Append("moved\n"), 0);
    EXPECT_EQ(ReadFile(archive), "moved\n");
}

} // namespace

namespace {

// Whole lines with their line feed, so the expected content of a file is simply the lines joined
// together.
const std::string kLine1 = "Rossi\tMario\t3\tB\t12/5/2006\n";
const std::string kLine2 = "Verdi\tLuca\t5\tA\t1/2/2007\n";

TEST_F(ArchiveStreamTest, ASecondWriterIsKeptOutUntilTheFirstCloses) {
    ASSERT_EQ(stream.Open(archive), 0);
    ASSERT_EQ(stream.Append(kLine1), 0);

    // Both streams live in one process. A classic fcntl lock belongs to the process and would let
    // the second one in, so the refusal has to work between streams as well.
    ArchiveStream second;
    std::string kept = "unchanged";
    EXPECT_EQ(second.Open(archive, &kept), ARCHIVE_IN_USE);
    EXPECT_FALSE(second.IsOpen());
    // A refusal leaves the caller's string alone, unlike a successful Open, which sets it even
    // when nothing was kept.
    EXPECT_EQ(kept, "unchanged");
    EXPECT_EQ(ListDir(dir.path), ".~lock.archivio.txt# archivio.txt")
        << "the live archive is not moved aside";
    EXPECT_EQ(ReadFile(archive), kLine1);
    EXPECT_EQ(stream.Append(kLine2), 0) << "the first window goes on undisturbed";

    ASSERT_EQ(stream.Close(), 0);
    ASSERT_EQ(second.Open(archive, &kept), 0);
    // Once the first stream has closed, its archive is just an earlier one: both records move to
    // the dated file and the second stream starts from an empty archive.
    EXPECT_EQ(ReadFile(dir.File(kept)), kLine1 + kLine2);
    EXPECT_EQ(ReadFile(archive), "");
}

// An empty file at the name would otherwise be reused as it is, without a rename, so here nothing
// but the lock stands between two writers and the same file.
TEST_F(ArchiveStreamTest, AnEmptyArchiveIsLockedToo) {
    ASSERT_EQ(stream.Open(archive), 0);
    ArchiveStream second;
    EXPECT_EQ(second.Open(archive), ARCHIVE_IN_USE);
    EXPECT_EQ(ListDir(dir.path), ".~lock.archivio.txt# archivio.txt");
}

// What other programs do to the archive between two inserts, and what the
// stream must make of it: nothing appended where it does not belong, every
// saved record still in some file of the folder.
TEST_F(ArchiveStreamTest, OutsideChangesStopTheArchiveWithoutLosingARecord) {
    const std::string saved = kLine1 + kLine2;
    const std::string editor = "Bianchi\tAnna\t1\tA\tGG/M/AAAA\n";
    // The rows differ in what is left of the open file. Without any name, its records must be
    // copied out; renamed within the folder, or altered in place, it still holds them and no copy
    // is made. A null archiveAfter means that the content at the original name is not compared.
    const struct {
        const char* what;
        std::function<void(const std::string& dir)> change;
        int error;
        // Where the saved records end up, and what archivio.txt holds after.
        std::string recordsIn; // "rescued", "moved" or a file name
        const char* archiveAfter;
    } cases[] = {
        {"rm", [](const std::string& d) { ::unlink((d + "/archivio.txt").c_str()); },
         ARCHIVE_DELETED, "rescued", nullptr},
        {"mv",
         [](const std::string& d) {
             ::rename((d + "/archivio.txt").c_str(), (d + "/classe-3B.txt").c_str());
         },
         ARCHIVE_MOVED, "classe-3B.txt", nullptr},
        {"editor renames its copy over it",
         [&](const std::string& d) {
             // Saving through a hidden copy and a rename puts a different file at the name. The
             // one the stream holds open loses its last name, so its records need rescuing just as
             // after rm.
             WriteFile(d + "/.archivio.txt.swp", editor);
             ::rename((d + "/.archivio.txt.swp").c_str(), (d + "/archivio.txt").c_str());
         },
         ARCHIVE_REPLACED, "rescued", editor.c_str()},
        {"editor rewrites it in place",
         [&](const std::string& d) { WriteFile(d + "/archivio.txt", saved + editor); },
         ARCHIVE_CHANGED, "archivio.txt", nullptr},
        {"another program appends",
         [&](const std::string& d) { std::ofstream(d + "/archivio.txt", std::ios::app) << editor; },
         ARCHIVE_CHANGED, "archivio.txt", nullptr},
    };
    for (const auto& c : cases) {
        TempDir scratch;
        const std::string name = scratch.File("archivio.txt");
        ArchiveStream s;
        ASSERT_EQ(s.Open(name), 0) << c.what;
        ASSERT_EQ(s.Append(kLine1), 0) << c.what;
        ASSERT_EQ(s.Append(kLine2), 0) << c.what;
        c.change(scratch.path);
        // The lock file goes when the archive is given up; nothing else does.
        std::string before = ListDir(scratch.path);
        // rfind with position 0 tests for a prefix. The listing is taken after the change but
        // before the stream notices it, so the lock file must still be there.
        ASSERT_EQ(before.rfind(".~lock.archivio.txt#", 0), 0u) << c.what << ": " << before;
        // Leaves the listing expected once the lock file is gone. After rm the lock file is the
        // sole entry, with no space behind it, and the result is an empty string.
        before.erase(0, std::min(before.size(), std::string(".~lock.archivio.txt# ").size()));

        // The first call after the change names the loss; from then on the stream is Lost and
        // answers EBADF, as if nothing were open.
        EXPECT_EQ(s.Append("never written\n"), c.error) << c.what;
        EXPECT_EQ(s.GetState(), ArchiveStream::State::Lost) << c.what;
        EXPECT_EQ(s.Append("never written\n"), EBADF) << c.what << ": given up";
        const ArchiveLoss& loss = s.GetLoss();
        EXPECT_EQ(loss.what, c.error) << c.what;
        std::string holder = c.recordsIn;
        if (holder == "rescued") {
            EXPECT_TRUE(std::regex_match(loss.rescuedAs,
                                         std::regex(R"(archivio-recuperato-\d{8}-\d{6}\.txt)")))
                << c.what << ": " << loss.rescuedAs;
            holder = loss.rescuedAs;
            // The copy is the one new entry in the folder.
            std::istringstream names(ListDir(scratch.path));
            // Rebuilds the listing without the rescued copy, in the same space-separated form, so
            // that it can be compared with the one from before. After rm both are empty.
            std::string others, entry;
            while (names >> entry)
                if (entry != holder)
                    others += (others.empty() ? "" : " ") + entry;
            EXPECT_EQ(others, before) << c.what;
        } else {
            EXPECT_EQ(loss.rescuedAs, "") << c.what << ": nothing to rescue";
            EXPECT_EQ(ListDir(scratch.path), before) << c.what;
        }
        if (c.error == ARCHIVE_MOVED) {
            EXPECT_EQ(loss.movedTo, scratch.File(holder)) << c.what;
        }
        // Searched rather than compared whole, because a file changed in place holds the other
        // program's record after the saved ones.
        const std::string held = ReadFile(scratch.File(holder));
        EXPECT_NE(held.find(saved), std::string::npos) << c.what << ": " << held;
        EXPECT_EQ(held.find("never written"), std::string::npos) << c.what;
        if (c.archiveAfter) {
            EXPECT_EQ(ReadFile(name), c.archiveAfter) << c.what;
        }
    }
}

// Where the checks find the archive gone from under the name (as a share
// shows a removal: the open file still looks whole) or taken, the line is in
// no file afterwards, and the saved records are where they were.
TEST_F(ArchiveStreamTest, ALineIsWrittenOnlyOnceTheChecksFindTheArchiveOurs) {
    const struct {
        const char* what;
        std::function<void(const std::string& dir)> change;
        int error;
    } cases[] = {
        {"the name removed, the file still linked elsewhere",
         [](const std::string& d) { ::unlink((d + "/archivio.txt").c_str()); }, ARCHIVE_MOVED},
        {"another file put under the name",
         [](const std::string& d) {
             // With copia.txt still naming the original file, this is reported as moved. The same
             // rename without a second name is ARCHIVE_REPLACED in the cases above.
             WriteFile(d + "/nuovo.txt", kLine2);
             ::rename((d + "/nuovo.txt").c_str(), (d + "/archivio.txt").c_str());
         },
         ARCHIVE_MOVED},
        {"the lock file taken",
         [](const std::string& d) {
             WriteFile(d + "/.~lock.archivio.txt#",
                       "Anna Bianchi,anna,pc2,17.12.2026 10:00,file:///a;");
         },
         ARCHIVE_TAKEN},
    };
    for (const auto& c : cases) {
        TempDir scratch;
        const std::string name = scratch.File("archivio.txt");
        ArchiveStream s;
        ASSERT_EQ(s.Open(name), 0) << c.what;
        ASSERT_EQ(s.Append(kLine1), 0) << c.what;
        // A second name keeps the file alive whatever happens to the first.
        const std::string kept = scratch.File("copia.txt");
        // Linked after the first record and before the change, so the open file keeps one name
        // when archivio.txt goes. That is what turns a deletion into ARCHIVE_MOVED here.
        ASSERT_EQ(::link(name.c_str(), kept.c_str()), 0) << c.what;
        c.change(scratch.path);

        EXPECT_EQ(s.Append("never written\n"), c.error) << c.what;
        EXPECT_EQ(s.GetState(), ArchiveStream::State::Lost) << c.what;
        EXPECT_EQ(ReadFile(kept), kLine1) << c.what << ": the saved record, and nothing else";
        std::istringstream names(ListDir(scratch.path));
        // Goes through whatever is left in the folder, since the refused line must not turn up in
        // a replacement file or a lock file either. Splitting at spaces works because none of
        // these names contains one.
        for (std::string entry; names >> entry;)
            EXPECT_EQ(ReadFile(scratch.File(entry)).find("never written"), std::string::npos)
                << c.what << ": in " << entry;
    }
}

// A deletion is found by whichever look comes first, Close's last one too,
// and each gives the archive up the same way: its records copied out.
TEST_F(ArchiveStreamTest, ADeletionFoundByAnyCheckRescuesTheRecords) {
    const struct {
        const char* what;
        int (*look)(ArchiveStream&);
    } cases[] = {
        {"Check", [](ArchiveStream& s) { return s.Check(); }},
        {"Append", [](ArchiveStream& s) { return s.Append("never written\n"); }},
        {"Close", [](ArchiveStream& s) { return s.Close(); }},
    };
    for (const auto& c : cases) {
        TempDir scratch;
        const std::string name = scratch.File("archivio.txt");
        ArchiveStream s;
        ASSERT_EQ(s.Open(name), 0) << c.what;
        ASSERT_EQ(s.Append(kLine1), 0) << c.what;
        ASSERT_EQ(::unlink(name.c_str()), 0) << c.what;
        // Close reports the loss instead of 0, so a caller that ignores its result would miss that
        // the records now lie under another name.
        EXPECT_EQ(c.look(s), ARCHIVE_DELETED) << c.what;
        EXPECT_EQ(s.GetState(), ArchiveStream::State::Lost) << c.what;
        const std::string rescued = s.GetLoss().rescuedAs;
        ASSERT_NE(rescued, "") << c.what;
        // Compared whole: the line that the Append row tried to add must not slip into the rescued
        // copy.
        EXPECT_EQ(ReadFile(scratch.File(rescued)), kLine1) << c.what;
        EXPECT_EQ(ListDir(scratch.path), rescued) << c.what << ": the lock file is gone";
    }
}

// With no record appended, a rescue would make an empty file, so rescuedAs stays empty. The empty
// folder shows that the lock file was removed all the same.
TEST_F(ArchiveStreamTest, NothingToRescueFromAnArchiveWithoutRecords) {
    ASSERT_EQ(stream.Open(archive), 0);
    ASSERT_EQ(::unlink(archive.c_str()), 0);
    EXPECT_EQ(stream.Check(), ARCHIVE_DELETED);
    EXPECT_EQ(stream.GetLoss().rescuedAs, "");
    EXPECT_EQ(ListDir(dir.path), "");
}

TEST_F(ArchiveStreamTest, CheckLeavesAnUntouchedArchiveOpen) {
    ASSERT_EQ(stream.Open(archive), 0);
    ASSERT_EQ(stream.Append(kLine1), 0);
    EXPECT_EQ(stream.Check(), 0);
    EXPECT_TRUE(stream.IsOpen());
    // Following the folder, not the path: a renamed folder is still ours.
    const std::string moved = dir.path + "-renamed";
    ASSERT_EQ(::rename(dir.path.c_str(), moved.c_str()), 0);
    EXPECT_EQ(stream.Append(kLine2), 0);
    // Renamed back before the checks, because archive still spells the folder's old path.
    ASSERT_EQ(::rename(moved.c_str(), dir.path.c_str()), 0);
    EXPECT_EQ(ReadFile(archive), kLine1 + kLine2);
}

TEST_F(ArchiveStreamTest, ANewArchiveAfterALossKeepsWhatStandsAtTheName) {
    ASSERT_EQ(stream.Open(archive), 0);
    ASSERT_EQ(stream.Append(kLine1), 0);
    WriteFile(archive, "edited\n");
    // The refused record is not queued anywhere: the caller has to append it again after opening a
    // new archive, as is done below.
    ASSERT_EQ(stream.Append(kLine2), ARCHIVE_CHANGED);

    std::string kept;
    // A Lost stream can be opened again. What the other program left at the name is treated like
    // any earlier archive and renamed aside.
    ASSERT_EQ(stream.Open(archive, &kept), 0);
    EXPECT_EQ(ReadFile(dir.File(kept)), "edited\n");
    EXPECT_EQ(stream.Append(kLine2), 0);
    EXPECT_EQ(ReadFile(archive), kLine2);
    // One, not two: the count starts afresh with the new archive.
    EXPECT_EQ(stream.GetRecordCount(), 1u);
}

// The records are minors' data: a new archive that takes the place of an
// earlier one, and a copy rescued from a deleted one, are readable by no one
// the earlier file was not; with no earlier file the umask decides.
// Under an office's umask; the umask is the process's, so it is set back
// however the case ends.
class PermissionsTest : public ArchiveStreamTest {
protected:
    // With 027 a file asked for as 0666 comes out as 0666 & ~027 = 0640, the mode expected where
    // there is no earlier file.
    void SetUp() override { umaskBefore = ::umask(027); }
    void TearDown() override { ::umask(umaskBefore); }
    mode_t umaskBefore = 0;
};

TEST_F(PermissionsTest, NewFilesTakeThePermissionsOfTheFileTheyReplaceOrCopy) {
    // As root any group will do; otherwise one's own.
    const gid_t office = ::geteuid() == 0 ? 100 : ::getgid();
    // 0660 and 0644 would both shrink to 0640 under this umask, so getting them back whole proves
    // that the mode was taken from the earlier file and not merely passed to the call that creates
    // the new one.
    const struct {
        const char* what;
        mode_t earlier; // 0: no earlier file
        bool rescue;    // the archive is deleted: its records are copied
        mode_t expected;
    } cases[] = {
        {"no earlier file", 0, false, 0640},
        {"an office's private archive", 0600, false, 0600},
        {"shared with the office's group", 0660, false, 0660},
        {"readable by all, as the umask gave it", 0644, false, 0644},
        {"the copy of a private archive", 0600, true, 0600},
        {"the copy of a group's archive", 0640, true, 0640},
    };
    for (const auto& c : cases) {
        TempDir scratch;
        const std::string name = scratch.File("archivio.txt");
        ArchiveStream s;
        if (c.earlier) {
            WriteFile(name, kLine1);
            // An owner of -1 leaves the owner as it is; just the group changes. The mode is then
            // set by chmod, because the umask would have cut it at creation.
            ASSERT_EQ(::chown(name.c_str(), static_cast<uid_t>(-1), office), 0) << c.what;
            ASSERT_EQ(::chmod(name.c_str(), c.earlier), 0) << c.what;
        }
        std::string kept;
        ASSERT_EQ(s.Open(name, &kept), 0) << c.what;
        ASSERT_EQ(kept.empty(), c.earlier == 0) << c.what;
        std::string result = name;
        if (c.rescue) {
            // A rescue needs a record to copy. The copy holds kLine2 alone, since kLine1 went
            // aside with the earlier archive when the stream was opened.
            ASSERT_EQ(s.Append(kLine2), 0) << c.what;
            ASSERT_EQ(::unlink(name.c_str()), 0) << c.what;
            ASSERT_EQ(s.Check(), ARCHIVE_DELETED) << c.what;
            ASSERT_NE(s.GetLoss().rescuedAs, "") << c.what;
            result = scratch.File(s.GetLoss().rescuedAs);
            EXPECT_EQ(ReadFile(result), kLine2) << c.what;
        }
        struct stat st = {};
        ASSERT_EQ(::stat(result.c_str(), &st), 0) << c.what;
        // The mask drops the file type from st_mode and keeps the permission and set-id bits, so
        // an unexpected special bit fails the case too.
        EXPECT_EQ(st.st_mode & 07777, c.expected) << c.what << ": " << std::oct << st.st_mode;
        if (c.earlier) {
            EXPECT_EQ(st.st_gid, office) << c.what;
        }
    }
}

} // namespace

namespace {

// A FIFO put under the archive's name, or the lock file's, by mistake or on
// purpose: a look at it must never wait for a writer, which would hold the
// insert, and the window waiting on it, for good. A writer comes after 3 s
// to end a look that waits, and the case fails.
TEST_F(ArchiveStreamTest, AFifoUnderTheNameIsLookedAtWithoutWaiting) {
    // One row trips the look at the archive, the other the look at its lock file.
    const struct {
        const char* what;
        const char* name;
    } cases[] = {
        {"the archive", "archivio.txt"},
        {"the lock file", ".~lock.archivio.txt#"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir scratch;
        ArchiveStream s;
        ASSERT_EQ(s.Open(scratch.File("archivio.txt")), 0);
        ASSERT_EQ(s.Append(kLine1), 0);
        const std::string fifo = scratch.File(c.name);
        ASSERT_EQ(::unlink(fifo.c_str()), 0);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);

        std::atomic<bool> done{false};
        // A plain bool is enough: the writer thread sets it before it ends, and it is read after
        // join, which orders the two.
        bool waited = false;
        std::thread writer([&] {
            // 300 rounds of 10 ms make the 3 s. Looking at done in between lets the thread end
            // soon after a prompt Append, so a passing case costs little time.
            for (int i = 0; i < 300 && !done; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (done)
                return;
            waited = true;
            // Opening the write end releases a reader stuck in its own open, and closing it gives
            // that reader end of file.
            const int end = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
            if (end >= 0)
                ::close(end);
        });
        const int err = s.Append(kLine2);
        // Set as soon as Append returns, and before join, or the thread would sit out its full
        // time and record a wait that never happened.
        done = true;
        writer.join();
        EXPECT_FALSE(waited) << "the look waited for a writer";
        // The two rows may lose the archive for different reasons, so any loss code will do. What
        // matters is that the second record is neither written nor counted.
        EXPECT_TRUE(IsArchiveLoss(err)) << err;
        EXPECT_EQ(s.GetRecordCount(), 1u);
    }
}

} // namespace
