// The archive's line format.
#pragma once

#include "student_record.h"

#include <string>

// One archive line: the five fields in record order, TAB-separated, ending in
// LF. Line breaks inside a field become a space so a record stays one line; a
// field holding a TAB, a double quote, a comma or a semicolon is quoted the way
// spreadsheets and Python's csv module (excel-tab) read it back. Plain fields
// stay plain, so cut -f and awk -F'\t' work on ordinary data.
std::string FormatRecordLine(const StudentRecord& record);
