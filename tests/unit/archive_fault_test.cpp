#include "fault_dirs.h"
#include "student_archive.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

namespace {

const std::string kEarlier = "Rossi\tMario\t3\tB\t12/5/2006\n";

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

} // namespace
