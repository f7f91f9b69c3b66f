#include "catalog_file.h"

#include <cstdint>

namespace {

constexpr std::uint32_t kMagic = 0x950412de;
constexpr std::uint32_t kMagicSwapped = 0xde120495;
constexpr std::uint64_t kHeaderBytes = 28; // magic, revision, N, O, T, S, H

// Reads the words of a catalog in its byte order.
struct CatalogReader {
    const std::string& bytes;
    bool swapped = false;

    std::uint32_t Word(std::uint64_t at) const {
        const auto byte = [&](std::uint64_t i) {
            return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i]));
        };
        if (swapped)
            return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
    }

    // A table of `count` (length, offset) pairs at `at`, each string inside
    // the file and ended by a NUL.
    bool TableFits(std::uint64_t at, std::uint64_t count) const {
        if (at + count * 8 > bytes.size())
            return false;
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint64_t length = Word(at + i * 8);
            const std::uint64_t offset = Word(at + i * 8 + 4);
            if (offset + length >= bytes.size() || bytes[offset + length] != '\0')
                return false;
        }
        return true;
    }
};

} // namespace

bool IsWellFormedCatalog(const std::string& bytes) {
    if (bytes.size() < kHeaderBytes)
        return false;
    const std::uint32_t magic = CatalogReader{bytes}.Word(0);
    if (magic != kMagic && magic != kMagicSwapped)
        return false;
    const CatalogReader reader{bytes, magic == kMagicSwapped};
    // Major revision 0 is the only format there is.
    if (reader.Word(4) >> 16 != 0)
        return false;
    const std::uint64_t count = reader.Word(8);
    return reader.TableFits(reader.Word(12), count) && reader.TableFits(reader.Word(16), count);
}
