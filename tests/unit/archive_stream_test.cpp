#include "student_archive.h"
#include "temp_dir.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>

namespace {

class ArchiveStreamTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string archive = dir.File("archivio.txt");
    ArchiveStream stream;
};

TEST_F(ArchiveStreamTest, CreatesAnEmptyArchiveAndAppendsWholeLinesInOrder) {
    std::string kept = "unchanged";
    ASSERT_EQ(stream.Open(archive, &kept), 0);
    EXPECT_TRUE(stream.IsOpen());
    EXPECT_EQ(kept, "");
    EXPECT_EQ(stream.GetPath(), archive);
    EXPECT_EQ(ReadFile(archive), "");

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
    ASSERT_EQ(stream.Open(ARCHIVE_FILE_NAME), 0);
    EXPECT_EQ(stream.GetPath(), cwd.File("archivio.txt"));
    EXPECT_EQ(ListDir(cwd.path), "archivio.txt");
}

TEST_F(ArchiveStreamTest, AppendWithoutAnOpenArchiveWritesNothing) {
    EXPECT_EQ(stream.Append("lost\n"), EBADF);
    EXPECT_EQ(ListDir(dir.path), "");

    ASSERT_EQ(stream.Open(archive), 0);
    ASSERT_EQ(stream.Append("kept\n"), 0);
    ASSERT_EQ(stream.Close(), 0);
    EXPECT_EQ(stream.Append("after close\n"), EBADF);
    EXPECT_EQ(ReadFile(archive), "kept\n");
    EXPECT_EQ(stream.Close(), 0) << "closing twice is harmless";
}

TEST_F(ArchiveStreamTest, EarlierArchiveIsRenamedAsideNotEmptied) {
    WriteFile(archive, "Rossi\tMario\t3\tB\t12/5/2006\n");
    std::string kept;
    ASSERT_EQ(stream.Open(archive, &kept), 0);

    EXPECT_TRUE(std::regex_match(kept, std::regex(R"(archivio-\d{8}-\d{6}\.txt)"))) << kept;
    EXPECT_EQ(ReadFile(dir.File(kept)), "Rossi\tMario\t3\tB\t12/5/2006\n");
    EXPECT_EQ(ReadFile(archive), "");
    EXPECT_EQ(ListDir(dir.path), kept + " archivio.txt");
}

TEST_F(ArchiveStreamTest, EmptyEarlierArchiveIsReusedWithoutACopy) {
    WriteFile(archive, "");
    std::string kept;
    ASSERT_EQ(stream.Open(archive, &kept), 0);
    EXPECT_EQ(kept, "");
    EXPECT_EQ(ListDir(dir.path), "archivio.txt");
}

TEST_F(ArchiveStreamTest, TakenKeptNamesAreNeverReplaced) {
    // Occupy the plain name for this second and the next few, in case the clock ticks.
    const time_t now = time(nullptr);
    for (int later = 0; later < 3; ++later)
        WriteFile(dir.File(KeptArchiveName(archive, now + later, 1)), "older\n");
    WriteFile(archive, "newer\n");

    std::string kept;
    ASSERT_EQ(stream.Open(archive, &kept), 0);
    EXPECT_TRUE(std::regex_match(kept, std::regex(R"(archivio-\d{8}-\d{6}-2\.txt)"))) << kept;
    EXPECT_EQ(ReadFile(dir.File(kept)), "newer\n");
    for (int later = 0; later < 3; ++later)
        EXPECT_EQ(ReadFile(dir.File(KeptArchiveName(archive, now + later, 1))), "older\n");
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
    for (const auto& c : cases) {
        TempDir scratch;
        const std::string name = scratch.File("archivio.txt");
        ASSERT_EQ(c.make(name.c_str()), 0) << c.what;
        EXPECT_EQ(stream.Open(name), c.error) << c.what;
        EXPECT_FALSE(stream.IsOpen()) << c.what;
        EXPECT_EQ(ListDir(scratch.path), "archivio.txt") << c.what << ": nothing moved";
    }
}

TEST_F(ArchiveStreamTest, MovingHandsOverTheOpenFile) {
    ASSERT_EQ(stream.Open(archive), 0);
    ArchiveStream other = std::move(stream);
    EXPECT_EQ(stream.GetState(), ArchiveStream::State::Unopened);
    EXPECT_EQ(stream.Append("lost\n"), EBADF);
    EXPECT_EQ(other.Append("moved\n"), 0);
    EXPECT_EQ(ReadFile(archive), "moved\n");
}

} // namespace
