#include "catalog_file.h"

#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>

namespace {

// The catalog the build compiled with msgfmt.
std::string BuiltCatalog() {
    std::ifstream file(TABULO_BUILT_CATALOG, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

void PutWord(std::string* bytes, std::size_t at, std::uint32_t word, bool bigEndian = false) {
    for (int i = 0; i < 4; ++i) {
        const int shift = bigEndian ? 24 - 8 * i : 8 * i;
        (*bytes)[at + i] = static_cast<char>(word >> shift & 0xff);
    }
}

// A catalog of one message, "a" -> "b", laid out as msgfmt lays one out:
// header, the two tables, then the strings.
std::string OneMessage(bool bigEndian = false) {
    std::string bytes(28 + 8 + 8, '\0');
    bytes += "a";
    bytes += '\0';
    bytes += "b";
    bytes += '\0';
    const auto put = [&](std::size_t at, std::uint32_t word) {
        PutWord(&bytes, at, word, bigEndian);
    };
    put(0, 0x950412de);
    put(4, 0);   // revision
    put(8, 1);   // messages
    put(12, 28); // original strings' table
    put(16, 36); // translations' table
    put(20, 0);  // no hash table
    put(24, 0);
    put(28, 1); // "a": length and offset
    put(32, 44);
    put(36, 1); // "b"
    put(40, 46);
    return bytes;
}

TEST(CatalogFile, TakesWhatMsgfmtWrites) {
    const std::string built = BuiltCatalog();
    ASSERT_GT(built.size(), 1000u) << "the built catalog at " << TABULO_BUILT_CATALOG;
    EXPECT_TRUE(IsWellFormedCatalog(built));
    EXPECT_TRUE(IsWellFormedCatalog(OneMessage()));
    EXPECT_TRUE(IsWellFormedCatalog(OneMessage(true))) << "big-endian";
}

TEST(CatalogFile, RefusesEveryCatalogCutShort) {
    // The strings come last, so any cut loses the end of one.
    for (const std::string& whole : {BuiltCatalog(), OneMessage()}) {
        ASSERT_FALSE(whole.empty());
        for (std::size_t size = 0; size < whole.size(); ++size)
            EXPECT_FALSE(IsWellFormedCatalog(whole.substr(0, size)))
                << "cut to " << size << " of " << whole.size() << " bytes";
    }
}

TEST(CatalogFile, RefusesDamagedTables) {
    const struct {
        const char* name;
        std::size_t at;
        std::uint32_t word;
    } cases[] = {
        {"not a catalog", 0, 0x12345678},
        {"a later major revision", 4, 1u << 16},
        {"more messages than the tables hold", 8, 2},
        {"as many messages as a word counts", 8, 0xffffffff},
        {"original table past the end", 12, 0xfffffff0},
        {"translations' table past the end", 16, 48},
        {"a string past the end", 32, 0xffffffff},
        {"a length past the end", 36, 0xfffffffe},
        {"a string without its NUL", 28, 2},
        {"a translation that runs into the end", 40, 47},
    };
    for (const auto& c : cases) {
        std::string bytes = OneMessage();
        PutWord(&bytes, c.at, c.word);
        EXPECT_FALSE(IsWellFormedCatalog(bytes)) << c.name;
    }
    // A later minor revision is read as before.
    std::string minor = OneMessage();
    PutWord(&minor, 4, 1);
    EXPECT_TRUE(IsWellFormedCatalog(minor));
}

} // namespace
