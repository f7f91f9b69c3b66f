/*
 * Ties the process's one record to its one archive: OpenArchive names the copies' folder before
 * opening, and AppendRecord saves currentRecord as it stands.
 */
#include "student_archive.h"

StudentRecord currentRecord;
ArchiveStream archiveStream;

const char* const ARCHIVE_FILE_NAME = "archivio.txt";

int OpenArchive(std::string* keptAs) {
    archiveStream.KeepCopiesIn(SessionCopyFolder());
    return archiveStream.Open(ARCHIVE_FILE_NAME, keptAs);
}

int AppendRecord() { return archiveStream.Append(FormatRecordLine(currentRecord)); }

int CloseArchive() { return archiveStream.Close(); }
