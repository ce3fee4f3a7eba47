#pragma once
// Fonts and glyph runs for the text tests, built in code from the DejaVu
// fonts that the setup step installs.

#include <memory>
#include <string>
#include <vector>

#include "runtime/raster/text/FontCache.h"
#include "runtime/raster/text/FontObfuscation.h"
#include "runtime/raster/text/GlyphsPaint.h"
#include "runtime/xpsom/Elements.h"

namespace Brindle::Testing {

using Bytes = std::vector<std::uint8_t>;

inline constexpr const char* dejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline constexpr const char* dejaVuSansMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
// OpenType with CFF outlines.
inline constexpr const char* cantarell = "/usr/share/fonts/opentype/cantarell/Cantarell-Regular.otf";
// A Type 1 font (PFB), which FreeType reads but a job may not use.
inline constexpr const char* type1Dingbats = "/usr/share/fonts/X11/Type1/D050000L.pfb";

Bytes ReadFileBytes(const std::string& path);

// A font resource over a copy of `bytes`, as a page's part resources hold it.
std::shared_ptr<Runtime::Xpsom::FontReference> MakeFont(const Bytes& bytes, const std::string& partName,
                                                        XPS_FONT_EMBEDDING embedding = XPS_FONT_EMBEDDING_NORMAL,
                                                        int faceIndex = 0);
// What the resource's stream holds now, from its start.
Bytes ResourceBytes(const Runtime::Xpsom::FontReference& font);

// Indices as markup writes them ("(c:g)index,advance,uOffset,vOffset;...").
std::vector<Runtime::Xpsom::GlyphIndex> ParseIndices(const std::string& text);

// A run of the font at `em`, its origin at (x, y), with a black fill.
Runtime::Xpsom::Glyphs MakeRun(std::shared_ptr<Runtime::Xpsom::FontReference> font, const std::u16string& text,
                               const std::string& indices, double em = 20, double x = 10, double y = 30);

// A collection ("ttcf") of the given fonts, each table's offset moved to
// where the font now stands.
Bytes MakeCollection(const std::vector<Bytes>& fonts);

// The font with its cmap replaced by a symbol cmap (platform 3, encoding 0)
// that maps U+F000 + code to `firstGlyph` + (code - firstCode) for the
// codes firstCode..lastCode.
Bytes WithSymbolCmap(const Bytes& font, char16_t firstCode, char16_t lastCode, std::uint16_t firstGlyph);

}  // namespace Brindle::Testing
