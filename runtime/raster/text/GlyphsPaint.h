#pragma once
// Glyphs elements: a run of glyphs of one font face, laid out from Indices
// and UnicodeString. A solid Fill is laid on through the job's glyph masks
// (GlyphCache.h) or by filling the outlines; any other Fill is painted with
// the outlines as the clip.

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "raster/RenderContext.h"
#include "xpsom/Elements.h"

namespace Brindle::Runtime::Raster {

class FontCache;  // FontCache.h
class FontFace;   // FontFace.h

// One glyph of a laid-out run.
struct PositionedGlyph {
    std::uint32_t index = 0;  // the glyph's index in the font
    // Where the glyph's origin lands in the element's space, its offsets
    // applied. A sideways glyph hangs from this point (the middle of its
    // width at the font's ascender).
    Xpsom::Point origin;
    // The distance to the next glyph's pen position in the element's units,
    // along the run (to the left in a right-to-left run).
    double advance = 0;
    // The first UTF-16 code unit in UnicodeString of the cluster the glyph
    // belongs to; -1 for a glyph without characters.
    int cluster = -1;
};

// The run's glyphs in Indices order: glyph indices from Indices or, where an
// entry gives none, from UnicodeString through the face's cmap; advances
// from Indices or the font; each pen position the exact sum of the advances
// before it. Reads no Fill: a run without one still has a layout.
std::vector<PositionedGlyph> LayoutGlyphs(const Xpsom::Glyphs& glyphs, const FontFace& face);

// Appends the outlines of the laid-out run to cr's current path, in cr's
// user space (the element's space), with the run's style simulations. The
// path is to be filled with cairo's non-zero winding rule.
void AppendGlyphsPath(cairo_t* cr, const Xpsom::Glyphs& glyphs, const std::vector<PositionedGlyph>& layout,
                      const FontFace& face);

// Draws a Glyphs element's run in cr's current user space (the element's
// own space: its RenderTransform, Clip, Opacity and OpacityMask are the
// walk's business and already applied). A solid colour covers the run's
// cached glyph masks in one step, or fills its outlines when the cache does
// not take the run (aliased text, an em too large, a degenerate transform);
// any other Fill is covered by PaintBrush with the outlines as the clip, its
// relative units referring to the outlines' box. Draws nothing without a
// Fill. Throws a Failure when the run names no font or its font cannot be
// read. cr's state is the same afterwards.
void PaintGlyphs(cairo_t* cr, const Xpsom::Glyphs& glyphs, FontCache& fonts, RenderContext& context);

}  // namespace Brindle::Runtime::Raster
