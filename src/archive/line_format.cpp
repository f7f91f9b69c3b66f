#include "line_format.h"

namespace {

void AppendField(std::string& out, const std::string& field) {
    // Break the field on any line ending (CR LF, CR, LF) into single spaces.
    std::string flat;
    flat.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c == '\r') {
            if (i + 1 < field.size() && field[i + 1] == '\n')
                ++i;
            flat += ' ';
        } else if (c == '\n') {
            flat += ' ';
        } else {
            flat += c;
        }
    }

    // A comma or a semicolon is quoted too: spreadsheets that guess the
    // separator, or are told all three, would split the field there.
    if (flat.find_first_of("\t\",;") == std::string::npos) {
        out += flat;
        return;
    }
    out += '"';
    for (const char c : flat) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

} // namespace

std::string FormatRecordLine(const StudentRecord& record) {
    std::string line;
    line.reserve(record.surname.size() + record.firstName.size() + record.schoolClass.size() +
                 record.section.size() + record.birthDate.size() + 5);
    AppendField(line, record.surname);
    line += '\t';
    AppendField(line, record.firstName);
    line += '\t';
    AppendField(line, record.schoolClass);
    line += '\t';
    AppendField(line, record.section);
    line += '\t';
    AppendField(line, record.birthDate);
    line += '\n';
    return line;
}
