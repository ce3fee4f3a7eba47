#pragma once
// One face of a job's font, read with FreeType: its metrics, its glyphs'
// outlines and their coverage.

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "xpsom/Values.h"

struct FT_FaceRec_;

namespace Brindle::Runtime::Raster {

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

    double UnitsPerEm() const { return unitsPerEm; }
    // Whether the face maps characters only through a symbol cmap, whose
    // codes stand at U+F000 + the character's code.
    bool HasSymbolCmap() const { return symbolCmap; }
    // The glyph for a character, through the face's cmap; 0 (the missing
    // glyph) when the face has none.
    std::uint32_t GlyphForCharacter(char32_t character) const;
    // Advances in font units: horizontal, and for glyphs set sideways the
    // vertical one (the line height when the font has no vertical metrics).
    double Advance(std::uint32_t glyph) const;
    double VerticalAdvance(std::uint32_t glyph) const;
    // The height above the baseline at which sideways glyphs hang from the
    // run, in font units.
    double Ascender() const { return ascender; }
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
    std::shared_ptr<const FontFile> file;  // the bytes FreeType reads from
    FT_FaceRec_* face;
    double unitsPerEm = 1000;
    double ascender = 800;
    double lineHeight = 1000;
    bool symbolCmap = false;
    bool hasVertical = false;
    mutable std::mutex mutex;
    mutable std::unordered_map<std::uint64_t, std::shared_ptr<const GlyphOutline>> outlines;
};

}  // namespace Brindle::Runtime::Raster
