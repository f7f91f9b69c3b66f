/*
 * Checks two functions that turn values into text, without touching a file: FormatRecordLine,
 * which makes one archive line from a record, and KeptArchiveName, which makes the dated name for
 * an earlier archive. Both are compared with literal results, case by case.
 */
#include "student_archive.h"

#include <gtest/gtest.h>

namespace {

// The name goes into the failure message, which tells the rows of the table apart.
struct LineCase {
    const char* name;
    StudentRecord record;
    std::string line;
};

TEST(LineFormat, WritesFiveFieldsSurnameFirstTabSeparatedOneLf) {
    const std::string longSurname(40, 'x');
    const std::string bigField(64 * 1024, 'z');
    // Tab, comma, semicolon or a double quote in a field puts quotes around it, and inner quotes
    // are doubled: a field of one quote becomes four. Line breaks turn into spaces first and do
    // not cause quoting by themselves; CR LF counts as one, so "\r\n\r" gives two spaces.
    const LineCase cases[] = {
        {"the form's example",
         {"Rossi", "Mario", "3", "B", "12/5/2006"},
         "Rossi\tMario\t3\tB\t12/5/2006\n"},
        {"every field empty", {}, "\t\t\t\t\n"},
        {"date hint left in place",
         {"Bianchi", "Anna", "1", "A", "GG/M/AAAA"},
         "Bianchi\tAnna\t1\tA\tGG/M/AAAA\n"},
        {"accented letters as UTF-8",
         {"D'Amato", "Niccol\xC3\xB2", "2", "C", ""},
         "D'Amato\tNiccol\xC3\xB2\t2\tC\t\n"},
        {"beyond the BMP",
         {"\xF0\x9F\x98\x80", "Zo\xC3\xAB", "", "", ""},
         "\xF0\x9F\x98\x80\tZo\xC3\xAB\t\t\t\n"},
        {"long surname whole", {longSurname, "a", "b", "c", "d"}, longSurname + "\ta\tb\tc\td\n"},
        {"64 KiB field", {bigField, "", "", "", ""}, bigField + "\t\t\t\t\n"},
        {"CR LF, CR and LF become one space each",
         {"a\r\nb", "c\rd", "e\nf", "\n\n", "\r\n\r"},
         "a b\tc d\te f\t  \t  \n"},
        {"TAB quotes the field", {"a\tb", "", "", "", ""}, "\"a\tb\"\t\t\t\t\n"},
        {"inner quote doubled", {"Ro\"ssi", "", "", "", ""}, "\"Ro\"\"ssi\"\t\t\t\t\n"},
        {"quotes at the edges",
         {"\"x", "y\"", "\"", "\"\"", ""},
         "\"\"\"x\"\t\"y\"\"\"\t\"\"\"\"\t\"\"\"\"\"\"\t\n"},
        {"line break inside a quoted field", {"a\"\nb", "", "", "", ""}, "\"a\"\" b\"\t\t\t\t\n"},
        {"spaces kept, not trimmed", {" a ", "  ", "", "", ""}, " a \t  \t\t\t\n"},
        {"comma and semicolon quote the field, so no reader splits it",
         {"Rossi, Mario", "a;b", ",", "x", "y"},
         "\"Rossi, Mario\"\t\"a;b\"\t\",\"\tx\ty\n"},
        {"apostrophes, slashes and dots stay plain",
         {"D'Amato", "12/5/2006", "3.B", "", ""},
         "D'Amato\t12/5/2006\t3.B\t\t\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatRecordLine(c.record), c.line) << "case: " << c.name;
}

TEST(LineFormat, FieldsLandInRecordOrderNotFormOrder) {
    // Filled by member name, so swapping two members in the formatter shows up even if the struct
    // were reordered with it.
    StudentRecord record;
    record.firstName = "first";
    record.surname = "sur";
    record.schoolClass = "cls";
    record.section = "sec";
    record.birthDate = "date";
    EXPECT_EQ(FormatRecordLine(record), "sur\tfirst\tcls\tsec\tdate\n");
}

TEST(LineFormat, KeptArchiveNameCarriesLocalTimeAndAttempt) {
    struct tm local = {};
    // struct tm counts years from 1900 and months from 0, so 126 and 11 stand for December 2026.
    local.tm_year = 2026 - 1900;
    local.tm_mon = 11;
    local.tm_mday = 16;
    local.tm_hour = 10;
    local.tm_min = 45;
    local.tm_sec = 12;
    // Lets mktime work out whether summer time applies. As the name is written in local time too,
    // the result is the same in any time zone.
    local.tm_isdst = -1;
    const time_t when = mktime(&local);

    // The first attempt has no number; later ones add -2, -13 and so on before the extension. A
    // folder in front is dropped, and a name without an extension gets the stamp at its end.
    const struct {
        const char* name;
        int attempt;
        const char* kept;
    } cases[] = {
        {"archivio.txt", 1, "archivio-20261216-104512.txt"},
        {"archivio.txt", 2, "archivio-20261216-104512-2.txt"},
        {"archivio.txt", 13, "archivio-20261216-104512-13.txt"},
        {"/some/dir/archivio.txt", 1, "archivio-20261216-104512.txt"},
        {"archive", 1, "archive-20261216-104512"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeptArchiveName(c.name, when, c.attempt), c.kept)
            << "case: " << c.name << " attempt " << c.attempt;
}

} // namespace
