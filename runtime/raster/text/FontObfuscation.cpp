#include "raster/text/FontObfuscation.h"

#include "com/Text.h"

namespace Brindle::Runtime::Raster {

std::optional<FontObfuscationKey> MakeFontObfuscationKey(std::string_view partName) {
    std::string_view file = partName.substr(partName.rfind('/') + 1);
    if (const std::size_t dot = file.rfind('.'); dot != std::string_view::npos) file = file.substr(0, dot);

    std::array<std::uint8_t, 16> written{};
    std::size_t digits = 0;
    for (const char c : file) {
        if (c == '-' || c == '{' || c == '}') continue;
        const int value = Text::HexDigitValue(c);
        if (value < 0 || digits == 32) return std::nullopt;
        written[digits / 2] = static_cast<std::uint8_t>(written[digits / 2] * 16 + value);
        ++digits;
    }
    if (digits != 32) return std::nullopt;

    // Fonts written by the common producers decode with the digits' bytes
    // taken last to first, not with the GUID's in-memory field order.
    FontObfuscationKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = written[written.size() - 1 - i];
    return key;
}

void XorFontHeader(std::span<std::uint8_t> font, const FontObfuscationKey& key) {
    const std::size_t covered = font.size() < 32 ? font.size() : 32;
    for (std::size_t i = 0; i < covered; ++i) font[i] ^= key[i % key.size()];
}

}  // namespace Brindle::Runtime::Raster
