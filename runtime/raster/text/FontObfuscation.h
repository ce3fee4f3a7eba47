#pragma once
// Embedded fonts stored obfuscated (ECMA-388 font embedding): the first 32
// bytes of the font are XOR-ed with a key made from the GUID that names the
// font's part.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace Brindle::Runtime::Raster {

using FontObfuscationKey = std::array<std::uint8_t, 16>;

// The key of a font part named after a GUID ("/Resources/{A1B2...}.odttf"):
// the GUID's 32 hexadecimal digits, read in written order two to a byte,
// with those 16 bytes reversed. Dashes and braces in the file name are
// ignored, as is the extension. Nothing when the file name holds anything
// else, or not exactly 32 digits.
std::optional<FontObfuscationKey> MakeFontObfuscationKey(std::string_view partName);

// Undoes (or applies: XOR is its own inverse) the obfuscation in place. The
// key covers bytes 0..15 and again 16..31; a shorter font is XOR-ed as far
// as it goes.
void XorFontHeader(std::span<std::uint8_t> font, const FontObfuscationKey& key);

}  // namespace Brindle::Runtime::Raster
