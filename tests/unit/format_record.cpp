// Formats records read from stdin, each as five fields of "<length>\n<bytes>",
// and writes the archive lines to stdout.
#include "student_archive.h"

#include <iostream>
#include <string>

namespace {

bool ReadField(std::string& field) {
    std::size_t length = 0;
    if (!(std::cin >> length) || std::cin.get() != '\n')
        return false;
    field.resize(length);
    return static_cast<bool>(std::cin.read(field.data(), static_cast<std::streamsize>(length)));
}

} // namespace

int main() {
    StudentRecord record;
    while (ReadField(record.surname) && ReadField(record.firstName) &&
           ReadField(record.schoolClass) && ReadField(record.section) &&
           ReadField(record.birthDate))
        std::cout << FormatRecordLine(record);
    return std::cout.good() ? 0 : 1;
}
