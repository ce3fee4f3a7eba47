// Glyph runs: layout from Indices and UnicodeString, outlines from the
// job's font cache, the Fill brush clipped to them.

#include "raster/text/GlyphsPaint.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "raster/CairoOwners.h"
#include "raster/brushes/BrushPaint.h"
#include "raster/text/FontCache.h"
#include "raster/text/GlyphCache.h"

namespace Brindle::Runtime::Raster {


namespace {

// ItalicSimulation leans the glyph's top 20 degrees to the right of its
// baseline; BoldSimulation widens each stroke by 1% of the em on each side
// and, where Indices give no advance, the advance by 2% of the em.
const double italicShear = std::tan(20.0 * M_PI / 180.0);
constexpr double boldAdvanceWidening = 0.02;

bool Emboldened(Xpsom::StyleSimulations style) {
    return style == Xpsom::StyleSimulations::BoldSimulation || style == Xpsom::StyleSimulations::BoldItalicSimulation;
}

bool Italic(Xpsom::StyleSimulations style) {
    return style == Xpsom::StyleSimulations::ItalicSimulation ||
           style == Xpsom::StyleSimulations::BoldItalicSimulation;
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The code units that the character at `at` takes: two for a surrogate
// pair, one otherwise (a lone surrogate included).
std::size_t CharacterLength(const std::u16string& text, std::size_t at) {
    return IsHighSurrogate(text[at]) && at + 1 < text.size() && IsLowSurrogate(text[at + 1]) ? 2 : 1;
}

char32_t CharacterAt(const std::u16string& text, std::size_t at) {
    if (CharacterLength(text, at) == 2)
        return 0x10000 + ((static_cast<char32_t>(text[at]) - 0xD800) << 10) + (text[at + 1] - 0xDC00);
    return text[at];
}

// Places the glyphs of a run one after another, the pen moving by each
// advance exactly as given.
class RunWriter {
public:
    RunWriter(const Xpsom::Glyphs& glyphs, const FontFace& face)
        : glyphs(glyphs), face(face), em(glyphs.fontRenderingEmSize), pen(glyphs.originX),
          rightToLeft(glyphs.bidiLevel % 2 != 0), bold(Emboldened(glyphs.styleSimulations)) {}

    // A glyph (none: an entry that names no glyph and maps no character,
    // which only moves the pen) with its Indices entry, if it has one.
    void Place(std::optional<std::uint32_t> glyph, const Xpsom::GlyphIndex* entry, int cluster) {
        double advance = 0;
        if (entry && entry->advance) {
            advance = *entry->advance * em / 100;
        } else if (glyph) {
            const double fontAdvance = glyphs.isSideways ? face.VerticalAdvance(*glyph) : face.Advance(*glyph);
            advance = fontAdvance * em / face.UnitsPerEm() + (bold ? boldAdvanceWidening * em : 0);
        }
        const double u = entry ? entry->uOffset * em / 100 : 0;
        const double v = entry ? entry->vOffset * em / 100 : 0;
        // Right to left, the glyph stands left of the pen and its offset
        // along the run points left as well; vOffset always points up.
        Xpsom::Point origin;
        if (rightToLeft) {
            pen -= advance;
            origin = {pen - u, glyphs.originY - v};
        } else {
            origin = {pen + u, glyphs.originY - v};
            pen += advance;
        }
        if (glyph) placed.push_back({*glyph, origin, advance, cluster});
    }

    std::vector<PositionedGlyph> Take() { return std::move(placed); }

private:
    const Xpsom::Glyphs& glyphs;
    const FontFace& face;
    double em;
    double pen;
    bool rightToLeft;
    bool bold;
    std::vector<PositionedGlyph> placed;
};

// The transform of a glyph from font units (y up) to the element's space:
// scaled by the em, leaned by an italic simulation, or turned for sideways
// text, its origin at the glyph's place.
cairo_matrix_t GlyphToRun(const Xpsom::Glyphs& glyphs, const PositionedGlyph& placed, const FontFace& face) {
    const double scale = glyphs.fontRenderingEmSize / face.UnitsPerEm();
    const Xpsom::Point o = placed.origin;
    cairo_matrix_t toRun;
    if (glyphs.isSideways) {
        // Turned a quarter counter-clockwise, hanging from the middle of
        // its width at the ascender: the glyph's up points along -x.
        const double middle = face.Advance(placed.index) / 2;
        const double top = face.Ascender();
        cairo_matrix_init(&toRun, 0, -scale, -scale, 0, o.x + scale * top, o.y + scale * middle);
    } else {
        // Sideways glyphs are not leaned: the slant would run along the line.
        const double shear = Italic(glyphs.styleSimulations) ? italicShear : 0;
        cairo_matrix_init(&toRun, scale, 0, shear * scale, -scale, o.x, o.y);
    }
    return toRun;
}

// A glyph's coverage where it lands: its cached mask and the device pixel
// that the mask's origin pixel stands at.
struct PlacedMask {
    std::shared_ptr<const GlyphMask> mask;
    int x = 0;
    int y = 0;
};

// The whole pixel and the sub-pixel position (0..phases - 1) of a device
// coordinate, rounded to the nearest 1/phases of a pixel.
std::pair<int, int> SubPixel(double coordinate, int phases) {
    const auto steps = static_cast<std::int64_t>(std::llround(coordinate * phases));
    const std::int64_t whole = steps >= 0 ? steps / phases : -((-steps + phases - 1) / phases);
    return {static_cast<int>(whole), static_cast<int>(steps - whole * phases)};
}

// The shape that every glyph of the run lands in: the linear part of the
// transform of its first glyph onto the device (every glyph of a run shares
// it).
GlyphShape RunShape(const Xpsom::Glyphs& glyphs, const PositionedGlyph& first, const FontFace& face,
                    const cairo_matrix_t& userToDevice, cairo_antialias_t antialias) {
    GlyphShape shape;
    shape.embolden = Emboldened(glyphs.styleSimulations);
    shape.antialias = antialias;
    const cairo_matrix_t toRun = GlyphToRun(glyphs, first, face);
    cairo_matrix_multiply(&shape.toDevice, &toRun, &userToDevice);
    shape.toDevice.x0 = shape.toDevice.y0 = 0;
    return shape;
}

// A box of whole device pixels, right and bottom excluded.
struct PixelBox {
    int left = INT32_MAX;
    int top = INT32_MAX;
    int right = INT32_MIN;
    int bottom = INT32_MIN;
};

// Origins this far out cannot reach the clip with a cached glyph (at most a
// few hundred pixels wide) and would not fit an integer.
constexpr double farthestOrigin = 1 << 24;

// The device box of cr's clip, in whole pixels, within farthestOrigin.
PixelBox DeviceClip(cairo_t* cr) {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    {
        SavedState device(cr);
        cairo_identity_matrix(cr);
        cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    }
    return {static_cast<int>(std::floor(std::max(x1, -farthestOrigin))),
            static_cast<int>(std::floor(std::max(y1, -farthestOrigin))),
            static_cast<int>(std::ceil(std::min(x2, farthestOrigin))),
            static_cast<int>(std::ceil(std::min(y2, farthestOrigin)))};
}

// Each glyph's mask where it lands on the device, and the box they cover
// together in *box. False as soon as the cache makes no mask for a glyph.
bool PlaceMasks(const Xpsom::Glyphs& glyphs, const std::vector<PositionedGlyph>& layout, const FontFace& face,
                GlyphCache& cache, const GlyphShape& shape, const cairo_matrix_t& userToDevice,
                std::vector<PlacedMask>* placed, PixelBox* box) {
    placed->reserve(layout.size());
    for (const PositionedGlyph& glyph : layout) {
        const cairo_matrix_t toRun = GlyphToRun(glyphs, glyph, face);
        double x = toRun.x0, y = toRun.y0;
        cairo_matrix_transform_point(&userToDevice, &x, &y);
        if (!(std::abs(x) < farthestOrigin && std::abs(y) < farthestOrigin)) continue;
        const auto [wholeX, phaseX] = SubPixel(x, GlyphPhasesX);
        const auto [wholeY, phaseY] = SubPixel(y, GlyphPhasesY);
        std::shared_ptr<const GlyphMask> mask = cache.Mask(face, glyph.index, shape, phaseX, phaseY);
        if (!mask) return false;
        if (mask->width == 0) continue;
        PlacedMask at{std::move(mask), wholeX, wholeY};
        at.x += at.mask->left;
        at.y += at.mask->top;
        box->left = std::min(box->left, at.x);
        box->top = std::min(box->top, at.y);
        box->right = std::max(box->right, at.x + at.mask->width);
        box->bottom = std::max(box->bottom, at.y + at.mask->height);
        placed->push_back(std::move(at));
    }
    return true;
}

// Adds the masks' coverage, within `box`, into `pixels` (an A8 surface's
// rows of `stride` bytes whose first pixel is the box's top left).
void AddCoverage(const std::vector<PlacedMask>& placed, const PixelBox& box, std::uint8_t* pixels, int stride) {
    for (const PlacedMask& at : placed) {
        const GlyphMask& mask = *at.mask;
        const int x1 = std::max(at.x, box.left), x2 = std::min(at.x + mask.width, box.right);
        const int y1 = std::max(at.y, box.top), y2 = std::min(at.y + mask.height, box.bottom);
        for (int y = y1; y < y2; ++y) {
            const std::uint8_t* from = mask.coverage.data() + static_cast<std::size_t>(y - at.y) * mask.stride +
                                       (x1 - at.x);
            std::uint8_t* to = pixels + static_cast<std::size_t>(y - box.top) * stride + (x1 - box.left);
            // Coverage adds up, to full at most: glyphs that share a pixel
            // without overlapping cover it as one outline fill would.
            for (int x = 0; x < x2 - x1; ++x) {
                const unsigned sum = unsigned{to[x]} + from[x];
                to[x] = static_cast<std::uint8_t>(sum > 255 ? 255 : sum);
            }
        }
    }
}

// Fills a run with a solid colour from the job's cached glyph masks: the
// masks of the run are added into one coverage mask of the run's device
// box (clipped to cr's clip), which covers the colour in one step, so that
// touching or overlapping glyphs cover their pixels once, as one outline
// fill would. Returns false, having drawn nothing, for a run the cache does
// not take (an em too large, a degenerate transform, a glyph reaching too
// far); the caller fills its outlines instead.
bool FillFromMasks(cairo_t* cr, const Xpsom::Glyphs& glyphs, const std::vector<PositionedGlyph>& layout,
                   const FontFace& face, GlyphCache& cache, const DeviceColor& color, const RenderContext& context) {
    const cairo_antialias_t antialias = cairo_get_antialias(cr);
    // Aliased text keeps its exact placement: a glyph moved by a fraction
    // of a pixel would flip whole pixels.
    if (antialias == CAIRO_ANTIALIAS_NONE) return false;
    cairo_matrix_t userToDevice;
    cairo_get_matrix(cr, &userToDevice);
    const GlyphShape shape = RunShape(glyphs, layout.front(), face, userToDevice, antialias);
    if (!GlyphCache::Caches(shape, face.UnitsPerEm())) return false;

    // The device box that can show anything: the clip's.
    const PixelBox clip = DeviceClip(cr);
    std::vector<PlacedMask> placed;
    PixelBox box;
    if (!PlaceMasks(glyphs, layout, face, cache, shape, userToDevice, &placed, &box)) return false;
    box = {std::max(box.left, clip.left), std::max(box.top, clip.top), std::min(box.right, clip.right),
           std::min(box.bottom, clip.bottom)};
    if (placed.empty() || box.right <= box.left || box.bottom <= box.top) return true;  // nothing shows

    const int width = box.right - box.left;
    const int height = box.bottom - box.top;
    MemoryBudget::Reservation memory;
    if (context.caches.budget)
        memory = context.caches.budget->Reserve(static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height),
                                                "a glyph run's coverage");
    SurfacePtr run(cairo_image_surface_create(CAIRO_FORMAT_A8, width, height));
    if (cairo_surface_status(run.get()) != CAIRO_STATUS_SUCCESS) throw std::bad_alloc();
    cairo_surface_flush(run.get());
    AddCoverage(placed, box, cairo_image_surface_get_data(run.get()), cairo_image_surface_get_stride(run.get()));
    cairo_surface_mark_dirty(run.get());

    SavedState device(cr);
    cairo_identity_matrix(cr);
    cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
    cairo_mask_surface(cr, run.get(), box.left, box.top);
    return true;
}

}  // namespace

std::vector<PositionedGlyph> LayoutGlyphs(const Xpsom::Glyphs& glyphs, const FontFace& face) {
    const std::u16string& text = glyphs.unicodeString;
    const std::vector<Xpsom::GlyphIndex>& indices = glyphs.indices;
    RunWriter writer(glyphs, face);
    std::size_t unit = 0;   // the next code unit of UnicodeString
    std::size_t entry = 0;  // the next entry of Indices
    while (entry < indices.size() || unit < text.size()) {
        if (entry == indices.size()) {
            // Characters past the end of Indices: one glyph each, from the
            // cmap, with the font's advance.
            writer.Place(face.GlyphForCharacter(CharacterAt(text, unit)), nullptr, static_cast<int>(unit));
            unit += CharacterLength(text, unit);
            continue;
        }
        // A cluster: its first entry says how many code units and glyphs it
        // spans; without a map it is one character and one glyph, a
        // surrogate pair counting as one character.
        const Xpsom::GlyphIndex& head = indices[entry];
        const std::size_t glyphCount = static_cast<std::size_t>(std::max(head.clusterGlyphs, 1));
        std::size_t codeUnits = static_cast<std::size_t>(std::max(head.clusterCodeUnits, 0));
        const bool inText = unit < text.size();
        if (inText && codeUnits == 1 && glyphCount == 1) codeUnits = CharacterLength(text, unit);
        const int cluster = inText ? static_cast<int>(unit) : -1;
        for (std::size_t k = 0; k < glyphCount && entry + k < indices.size(); ++k) {
            const Xpsom::GlyphIndex& current = indices[entry + k];
            std::optional<std::uint32_t> glyph = current.index;
            // Only a cluster's first glyph can stand for its character.
            if (!glyph && k == 0 && inText) glyph = face.GlyphForCharacter(CharacterAt(text, unit));
            writer.Place(glyph, &current, cluster);
        }
        // The markup reader refuses a cluster that runs past Indices; a run
        // built otherwise still ends at the list's end.
        entry = std::min(indices.size(), entry + glyphCount);
        unit = std::min(text.size(), unit + codeUnits);
    }
    return writer.Take();
}

void AppendGlyphsPath(cairo_t* cr, const Xpsom::Glyphs& glyphs, const std::vector<PositionedGlyph>& layout,
                      const FontFace& face) {
    const double scale = glyphs.fontRenderingEmSize / face.UnitsPerEm();
    const bool bold = Emboldened(glyphs.styleSimulations);
    // Sideways glyphs are not leaned: the slant would run along the line.
    const double shear = Italic(glyphs.styleSimulations) && !glyphs.isSideways ? italicShear : 0;
    for (const PositionedGlyph& placed : layout) {
        const Xpsom::Point o = placed.origin;
        // Sums of huge advances can overflow; such a glyph is nowhere.
        if (!std::isfinite(o.x) || !std::isfinite(o.y)) continue;
        const std::shared_ptr<const GlyphOutline> outline = face.Outline(placed.index, bold);
        // From font units (y up) into the element's space (y down).
        Xpsom::Matrix toRun{scale, 0, shear * scale, -scale, o.x, o.y};
        if (glyphs.isSideways) {
            // Turned a quarter counter-clockwise, hanging from the middle of
            // its width at the ascender: the glyph's up points along -x.
            const double middle = face.Advance(placed.index) / 2;
            const double top = face.Ascender();
            toRun = {0, -scale, -scale, 0, o.x + scale * top, o.y + scale * middle};
        }
        std::size_t point = 0;
        for (const GlyphOutline::Step step : outline->steps) {
            if (step == GlyphOutline::Step::Cubic) {
                const Xpsom::Point a = toRun.Apply(outline->points[point]);
                const Xpsom::Point b = toRun.Apply(outline->points[point + 1]);
                const Xpsom::Point c = toRun.Apply(outline->points[point + 2]);
                cairo_curve_to(cr, a.x, a.y, b.x, b.y, c.x, c.y);
                point += 3;
                continue;
            }
            const Xpsom::Point p = toRun.Apply(outline->points[point++]);
            if (step == GlyphOutline::Step::Move) {
                cairo_close_path(cr);
                cairo_move_to(cr, p.x, p.y);
            } else {
                cairo_line_to(cr, p.x, p.y);
            }
        }
        cairo_close_path(cr);
    }
}

void PaintGlyphs(cairo_t* cr, const Xpsom::Glyphs& glyphs, FontCache& fonts, RenderContext& context) {
    if (!glyphs.fill) return;
    if (!glyphs.font) Fail(E_POINTER, "Glyphs on line " + std::to_string(glyphs.line) + " name no font");
    const std::shared_ptr<const FontFace> face = fonts.Face(*glyphs.font);
    const double em = glyphs.fontRenderingEmSize;
    if (!(em > 0) || !std::isfinite(em)) return;

    const std::vector<PositionedGlyph> layout = LayoutGlyphs(glyphs, *face);
    if (layout.empty()) return;
    if (context.checkContinue) context.checkContinue();

    // A solid fill's colour with the brush's opacity in its alpha.
    const auto* solid = std::get_if<Xpsom::SolidColorBrush>(glyphs.fill.get());
    DeviceColor solidColor{};
    if (solid) {
        solidColor = SolidBrushColor(*solid);
        if (FillFromMasks(cr, glyphs, layout, *face, fonts.Glyphs(), solidColor, context)) return;
    }

    cairo_save(cr);
    cairo_new_path(cr);
    AppendGlyphsPath(cr, glyphs, layout, *face);
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cairo_path_extents(cr, &x1, &y1, &x2, &y2);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    if (x2 <= x1 || y2 <= y1) {
        // Only blanks: nothing to cover.
        cairo_new_path(cr);
    } else if (solid) {
        // A solid colour fills the outlines directly: the same pixels as
        // clipping a painted colour, at a fraction of the cost.
        cairo_set_source_rgba(cr, solidColor.red, solidColor.green, solidColor.blue, solidColor.alpha);
        cairo_fill(cr);
    } else {
        // The brush's RelativeToBoundingBox units refer to the ink box of
        // the run's outlines.
        cairo_clip(cr);
        PaintBrush(cr, *glyphs.fill, Xpsom::Rect{x1, y1, x2 - x1, y2 - y1}, context);
    }
    cairo_restore(cr);
}

}  // namespace Brindle::Runtime::Raster
