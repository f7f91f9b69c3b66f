// The student record, the archive file and its line format: the process's
// one record and one archive. Nothing here knows about windows, so the file
// handling can be tested without a display.
#pragma once

#include "archive_error.h"
#include "archive_folder.h"
#include "archive_stream.h"
#include "line_format.h"
#include "student_record.h"

// The record the form is copied into before each insert.
extern StudentRecord currentRecord;

extern const char* const ARCHIVE_FILE_NAME;

extern ArchiveStream archiveStream;

// The process-wide archive under ARCHIVE_FILE_NAME in the working directory;
// on a share it keeps a copy of the session's records in SessionCopyFolder().
int OpenArchive(std::string* keptAs = nullptr);
// currentRecord's line: saved, and found in the archive, once it returns 0.
int AppendRecord();
int CloseArchive();
