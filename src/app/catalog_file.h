// A compiled message catalog (.mo) checked before the toolkit reads it.
#pragma once

#include <string>

// Whether `bytes` is a GNU message catalog whose every table and string lies
// inside it: the toolkit follows a catalog's offsets unchecked, so a file cut
// short or damaged would crash the program at start.
bool IsWellFormedCatalog(const std::string& bytes);
