// Glyph runs: layout from Indices and UnicodeString, outlines from the
// job's font cache, the Fill brush clipped to them.

#include "raster/GlyphsPaint.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "raster/FontCache.h"

namespace Brindle::Runtime::Raster {

std::shared_ptr<FontCache> MakeFontCache(std::shared_ptr<MemoryBudget> budget) {
    return std::make_shared<FontCache>(std::move(budget));
}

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
        : glyphs_(glyphs), face_(face), em_(glyphs.fontRenderingEmSize), pen_(glyphs.originX),
          rightToLeft_(glyphs.bidiLevel % 2 != 0), bold_(Emboldened(glyphs.styleSimulations)) {}

    // A glyph (none: an entry that names no glyph and maps no character,
    // which only moves the pen) with its Indices entry, if it has one.
    void Place(std::optional<std::uint32_t> glyph, const Xpsom::GlyphIndex* entry, int cluster) {
        double advance = 0;
        if (entry && entry->advance) {
            advance = *entry->advance * em_ / 100;
        } else if (glyph) {
            const double fontAdvance = glyphs_.isSideways ? face_.VerticalAdvance(*glyph) : face_.Advance(*glyph);
            advance = fontAdvance * em_ / face_.UnitsPerEm() + (bold_ ? boldAdvanceWidening * em_ : 0);
        }
        const double u = entry ? entry->uOffset * em_ / 100 : 0;
        const double v = entry ? entry->vOffset * em_ / 100 : 0;
        // Right to left, the glyph stands left of the pen and its offset
        // along the run points left as well; vOffset always points up.
        Xpsom::Point origin;
        if (rightToLeft_) {
            pen_ -= advance;
            origin = {pen_ - u, glyphs_.originY - v};
        } else {
            origin = {pen_ + u, glyphs_.originY - v};
            pen_ += advance;
        }
        if (glyph) placed_.push_back({*glyph, origin, advance, cluster});
    }

    std::vector<PositionedGlyph> Take() { return std::move(placed_); }

private:
    const Xpsom::Glyphs& glyphs_;
    const FontFace& face_;
    double em_;
    double pen_;
    bool rightToLeft_;
    bool bold_;
    std::vector<PositionedGlyph> placed_;
};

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
        entry += glyphCount;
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
    if (!glyphs.font) throw DrawFailure{E_POINTER, "Glyphs on line " + std::to_string(glyphs.line) + " name no font"};
    const std::shared_ptr<const FontFace> face = fonts.Face(*glyphs.font);
    const double em = glyphs.fontRenderingEmSize;
    if (!(em > 0) || !std::isfinite(em)) return;

    const std::vector<PositionedGlyph> layout = LayoutGlyphs(glyphs, *face);
    if (layout.empty()) return;
    if (context.checkContinue) context.checkContinue();

    cairo_save(cr);
    cairo_new_path(cr);
    AppendGlyphsPath(cr, glyphs, layout, *face);
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cairo_path_extents(cr, &x1, &y1, &x2, &y2);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    if (x2 <= x1 || y2 <= y1) {
        // Only blanks: nothing to cover.
        cairo_new_path(cr);
    } else if (const auto* solid = std::get_if<Xpsom::SolidColorBrush>(glyphs.fill.get())) {
        // A solid colour fills the outlines directly: the same pixels as
        // clipping a painted colour, at a fraction of the cost.
        const DeviceColor color = ToDeviceColor(solid->color);
        cairo_set_source_rgba(cr, color.red, color.green, color.blue,
                              color.alpha * std::clamp(solid->opacity, 0.0, 1.0));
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
