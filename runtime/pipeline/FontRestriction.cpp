// The usage rights of a font part: the fsType bits of its OS/2 table, read
// from the font's table directory (the first font's, for a collection).

#include "pipeline/FontRestriction.h"

#include <array>
#include <cstring>
#include <optional>

#include "pipeline/PackageErrors.h"
#include "raster/text/FontObfuscation.h"

namespace Brindle::Runtime::Pipeline {
namespace {

std::uint32_t BigEndian(const std::uint8_t* bytes, int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | bytes[i];
    return value;
}

}  // namespace

HRESULT ReadFontRestriction(std::shared_ptr<Package> package, const PartEntry& part, bool obfuscated,
                            EXpsFontRestriction* restriction) {
    *restriction = Xps_Restricted_Font_Installable;
    std::optional<std::array<std::uint8_t, 16>> key;
    if (obfuscated) {
        key = Raster::MakeFontObfuscationKey(part.name);
        if (!key) return XPS_E_INVALID_OBFUSCATED_FONT_URI;
    }
    PartReader reader(std::move(package), part, PartUse::ReadTwice);
    // Reads `count` bytes at `offset`, undoing the obfuscation of the first
    // 32 bytes; false when the font is shorter.
    auto readAt = [&](std::uint64_t offset, std::uint8_t* bytes, std::size_t count, HRESULT* status) {
        reader.SeekTo(offset);
        std::size_t got = 0;
        *status = reader.Read(bytes, count, &got);
        if (FAILED(*status) || got != count) return false;
        for (std::size_t i = 0; key && i < count && offset + i < 32; ++i) bytes[i] ^= (*key)[(offset + i) % 16];
        return true;
    };

    HRESULT status = S_OK;
    std::uint8_t header[12];
    if (!readAt(0, header, sizeof header, &status)) return FAILED(status) ? status : S_OK;
    std::uint64_t fontStart = 0;
    if (std::memcmp(header, "ttcf", 4) == 0) {
        // A collection: the first font's rights stand for all of them.
        std::uint8_t first[4];
        if (!readAt(12, first, sizeof first, &status)) return FAILED(status) ? status : S_OK;
        fontStart = BigEndian(first, 4);
        if (!readAt(fontStart, header, sizeof header, &status)) return FAILED(status) ? status : S_OK;
    }
    const std::uint32_t tables = BigEndian(header + 4, 2);
    for (std::uint32_t i = 0; i < tables; ++i) {
        std::uint8_t record[16];
        if (!readAt(fontStart + 12 + 16ull * i, record, sizeof record, &status)) return FAILED(status) ? status : S_OK;
        if (std::memcmp(record, "OS/2", 4) != 0) continue;
        std::uint8_t fsType[2];
        if (!readAt(BigEndian(record + 8, 4) + 8ull, fsType, sizeof fsType, &status))
            return FAILED(status) ? status : S_OK;
        // Bits 1 to 3 are the usage permissions; the others say nothing
        // about printing.
        *restriction = static_cast<EXpsFontRestriction>(BigEndian(fsType, 2) & 0x000E);
        return S_OK;
    }
    return S_OK;
}

}  // namespace Brindle::Runtime::Pipeline
