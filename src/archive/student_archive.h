// The student record, the archive file and its line format. Nothing here
// knows about windows, so the file handling can be tested without a display.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

struct StudentRecord {
    std::string surname;
    std::string firstName;
    std::string schoolClass;
    std::string section;
    std::string birthDate;
};

// The record the form is copied into before each insert.
extern StudentRecord currentRecord;

extern const char* const ARCHIVE_FILE_NAME;

// One archive line: the five fields in record order, TAB-separated, ending in
// LF. Line breaks inside a field become a space so a record stays one line; a
// field holding a TAB or a double quote is quoted the way spreadsheets and
// Python's csv module (excel-tab) read it back.
std::string FormatRecordLine(const StudentRecord& record);

// The archive file, opened for appending. Every append reaches the disk
// before it returns, and a failed append leaves only whole lines behind.
// All operations return 0 or an errno value.
class ArchiveStream {
public:
    enum class State { Unopened, Open, Closed };

    ArchiveStream() = default;
    ArchiveStream(const ArchiveStream&) = delete;
    ArchiveStream& operator=(const ArchiveStream&) = delete;
    // Moving hands over the open file, as a file stream would.
    ArchiveStream(ArchiveStream&& other) noexcept;
    ArchiveStream& operator=(ArchiveStream&& other) noexcept;
    ~ArchiveStream();

    // Creates the archive `name` empty. A non-empty file already there is
    // first renamed aside (never overwritten); its new name goes to *keptAs.
    int Open(const std::string& name, std::string* keptAs = nullptr);
    int Append(const std::string& line);
    int Close();

    State GetState() const { return state; }
    bool IsOpen() const { return state == State::Open; }
    // Absolute path of the archive of the last Open, for messages.
    const std::string& GetPath() const { return path; }
    // Lines appended since the last successful Open.
    std::size_t GetRecordCount() const { return records; }

private:
    int fd = -1;
    State state = State::Unopened;
    std::string path;
    off_t committedSize = 0; // length of the whole lines on disk
    std::size_t records = 0;
};

extern ArchiveStream archiveStream;

// Picks the name an earlier archive is kept under: "<stem>-YYYYMMDD-HHMMSS<ext>"
// from the local time `when`, with "-2", "-3", ... for the attempt number.
std::string KeptArchiveName(const std::string& name, time_t when, int attempt);

// The process-wide archive under ARCHIVE_FILE_NAME in the working directory.
int OpenArchive(std::string* keptAs = nullptr);
int AppendRecord();
int CloseArchive();
