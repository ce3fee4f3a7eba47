#pragma once
// The fonts of one job, read with FreeType from the bytes of their font
// resources. A face is loaded once per part name and content and shared by
// every page that draws with it; its outlines are read once per glyph.
// Nothing is ever taken from the fonts installed on the machine.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "raster/GlyphCache.h"
#include "raster/RenderContext.h"
#include "xpsom/Elements.h"

struct FT_FaceRec_;

namespace Brindle::Runtime::Raster {

// The status of a page whose font FreeType cannot read:
// HRESULT_FROM_WIN32(ERROR_INVALID_DATA).
inline constexpr HRESULT FontUnreadable = MakeHresult(0x8007000D);
// The status of an obfuscated font whose part name holds no GUID.
inline constexpr HRESULT XPS_E_INVALID_OBFUSCATED_FONT_URI = MakeHresult(0x8052000F);

// A glyph outline in font units, y pointing up, origin at the glyph's
// origin. Each step takes its points in order: a move or a line one, a cubic
// curve three (two control points and its end). Contours close themselves.
struct GlyphOutline {
    enum class Step : std::uint8_t { Move, Line, Cubic };
    std::vector<Step> steps;
    std::vector<Xpsom::Point> points;
};

struct FontFile;

// One face of a font. Its FreeType face is used under the face's own lock,
// so pages drawn on several threads may share it.
class FontFace {
public:
    FontFace(std::shared_ptr<const FontFile> file, FT_FaceRec_* face);
    ~FontFace();
    FontFace(const FontFace&) = delete;
    FontFace& operator=(const FontFace&) = delete;

    double UnitsPerEm() const { return unitsPerEm_; }
    // Whether the face maps characters only through a symbol cmap, whose
    // codes stand at U+F000 + the character's code.
    bool HasSymbolCmap() const { return symbolCmap_; }
    // The glyph for a character, through the face's cmap; 0 (the missing
    // glyph) when the face has none.
    std::uint32_t GlyphForCharacter(char32_t character) const;
    // Advances in font units: horizontal, and for glyphs set sideways the
    // vertical one (the line height when the font has no vertical metrics).
    double Advance(std::uint32_t glyph) const;
    double VerticalAdvance(std::uint32_t glyph) const;
    // The height above the baseline at which sideways glyphs hang from the
    // run, in font units.
    double Ascender() const { return ascender_; }
    // The glyph's unhinted outline; `embolden` widens every stroke by 1% of
    // the em on each side, its centre line staying where it was.
    std::shared_ptr<const GlyphOutline> Outline(std::uint32_t glyph, bool embolden) const;

    // Fills `outline` (this face's, in font units) with FreeType's
    // antialiasing rasterizer (exact area coverage, non-zero winding) into
    // an 8-bit coverage buffer of width x height pixels, `stride` bytes a
    // row, zeroed by the caller. `toPixels` takes font units to the
    // buffer's pixels (x right, y down, (0, 0) its top-left corner). False
    // when FreeType cannot take the outline (more points than it holds).
    bool FillCoverage(const GlyphOutline& outline, const double toPixels[6], int width, int height, int stride,
                      std::uint8_t* coverage) const;

private:
    std::shared_ptr<const FontFile> file_;  // the bytes FreeType reads from
    FT_FaceRec_* face_;
    double unitsPerEm_ = 1000;
    double ascender_ = 800;
    double lineHeight_ = 1000;
    bool symbolCmap_ = false;
    bool hasVertical_ = false;
    mutable std::mutex mutex_;
    mutable std::unordered_map<std::uint64_t, std::shared_ptr<const GlyphOutline>> outlines_;
};

class FontCache {
public:
    // The bytes of every font read count against `budget` while the cache
    // holds them (none: no bound).
    explicit FontCache(std::shared_ptr<MemoryBudget> budget = nullptr);
    ~FontCache();
    FontCache(const FontCache&) = delete;
    FontCache& operator=(const FontCache&) = delete;

    // The face that the reference names. Throws DrawFailure, naming the
    // part, when the font cannot be read.
    std::shared_ptr<const FontFace> Face(const Xpsom::FontReference& font);

    // The coverage of the job's glyphs, held against the same budget.
    GlyphCache& Glyphs() { return glyphs_; }

private:
    struct Library;
    std::shared_ptr<const FontFile> File(const Xpsom::FontReference& font);
    std::shared_ptr<const FontFace> LoadFace(const Xpsom::FontReference& font);

    std::mutex mutex_;
    std::shared_ptr<MemoryBudget> budget_;
    // Fonts that failed, by lowered part name, embedding kind and face: asked again (by
    // every glyph run of every page), they fail again at once, without
    // their bytes being read or FreeType seeing them a second time.
    std::map<std::pair<std::string, int>, DrawFailure> failures_;
    std::shared_ptr<Library> library_;
    // Resources already read, each held so that its address stays its own
    // while its page may still draw with it; a page's resources are new
    // objects, so this only spares re-reading a font for every run.
    std::unordered_map<IXpsOMFontResource*, std::pair<ComPtr<IXpsOMFontResource>, std::shared_ptr<const FontFile>>>
        byResource_;
    // Files by lowered part name (and whether obfuscated), each name's
    // files told apart by their bytes.
    std::unordered_map<std::string, std::vector<std::shared_ptr<const FontFile>>> files_;
    std::map<std::pair<const FontFile*, int>, std::shared_ptr<const FontFace>> faces_;
    // Keyed by the faces above, which live as long as the cache: declared
    // after them, it goes first.
    GlyphCache glyphs_;
};

}  // namespace Brindle::Runtime::Raster
