// One student as the form holds it.
#pragma once

#include <string>

// Five byte strings, in the order of the archive's line.
struct StudentRecord {
    std::string surname;
    std::string firstName;
    std::string schoolClass;
    std::string section;
    std::string birthDate;
};
