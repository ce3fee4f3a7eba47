// A font face through FreeType: metrics, outlines read once per glyph, and
// coverage filled by FreeType's rasterizer.

#include "raster/text/FontFace.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "com/Status.h"
#include "raster/MemoryBudget.h"

namespace Brindle::Runtime::Raster {
namespace {

// FreeType's outline walk, gathered as steps in font units. Quadratic
// curves become the cubic curves that cairo draws.
struct OutlineSink {
    GlyphOutline outline;
    Xpsom::Point last;

    static Xpsom::Point At(const FT_Vector* v) { return {static_cast<double>(v->x), static_cast<double>(v->y)}; }
    static OutlineSink& Of(void* user) { return *static_cast<OutlineSink*>(user); }

    static int Move(const FT_Vector* to, void* user) {
        OutlineSink& sink = Of(user);
        sink.last = At(to);
        sink.outline.steps.push_back(GlyphOutline::Step::Move);
        sink.outline.points.push_back(sink.last);
        return 0;
    }
    static int Line(const FT_Vector* to, void* user) {
        OutlineSink& sink = Of(user);
        sink.last = At(to);
        sink.outline.steps.push_back(GlyphOutline::Step::Line);
        sink.outline.points.push_back(sink.last);
        return 0;
    }
    static int Conic(const FT_Vector* control, const FT_Vector* to, void* user) {
        OutlineSink& sink = Of(user);
        const Xpsom::Point c = At(control);
        const Xpsom::Point end = At(to);
        const Xpsom::Point c1{sink.last.x + 2.0 / 3 * (c.x - sink.last.x), sink.last.y + 2.0 / 3 * (c.y - sink.last.y)};
        const Xpsom::Point c2{end.x + 2.0 / 3 * (c.x - end.x), end.y + 2.0 / 3 * (c.y - end.y)};
        sink.outline.steps.push_back(GlyphOutline::Step::Cubic);
        sink.outline.points.insert(sink.outline.points.end(), {c1, c2, end});
        sink.last = end;
        return 0;
    }
    static int Cubic(const FT_Vector* control1, const FT_Vector* control2, const FT_Vector* to, void* user) {
        OutlineSink& sink = Of(user);
        sink.last = At(to);
        sink.outline.steps.push_back(GlyphOutline::Step::Cubic);
        sink.outline.points.insert(sink.outline.points.end(), {At(control1), At(control2), sink.last});
        return 0;
    }
};

}  // namespace

FontFace::FontFace(std::shared_ptr<const FontFile> file, FT_FaceRec_* face) : file(std::move(file)), face(face) {
    if (face->units_per_EM > 0) unitsPerEm = face->units_per_EM;
    ascender = face->ascender;
    lineHeight = face->ascender - face->descender;
    if (lineHeight <= 0) lineHeight = unitsPerEm;
    hasVertical = FT_HAS_VERTICAL(face);
    // FreeType has picked a Unicode cmap where there is one; a font with
    // only a symbol cmap is read through that, and one with neither through
    // whatever cmap it has.
    if (!face->charmap || face->charmap->encoding != FT_ENCODING_UNICODE) {
        if (FT_Select_Charmap(face, FT_ENCODING_MS_SYMBOL) == 0)
            symbolCmap = true;
        else if (!face->charmap && face->num_charmaps > 0)
            FT_Set_Charmap(face, face->charmaps[0]);
    }
}

FontFace::~FontFace() { FT_Done_Face(face); }

std::uint32_t FontFace::GlyphForCharacter(char32_t character) const {
    std::lock_guard lock(mutex);
    FT_UInt glyph = FT_Get_Char_Index(face, character);
    if (glyph == 0 && symbolCmap && character <= 0xFF) glyph = FT_Get_Char_Index(face, 0xF000 + character);
    return glyph;
}

double FontFace::Advance(std::uint32_t glyph) const {
    std::lock_guard lock(mutex);
    FT_Fixed advance = 0;
    if (FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING, &advance) != 0) return 0;
    return static_cast<double>(advance);
}

double FontFace::VerticalAdvance(std::uint32_t glyph) const {
    if (!hasVertical) return lineHeight;
    std::lock_guard lock(mutex);
    FT_Fixed advance = 0;
    if (FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_VERTICAL_LAYOUT, &advance) != 0)
        return lineHeight;
    return static_cast<double>(advance);
}

std::shared_ptr<const GlyphOutline> FontFace::Outline(std::uint32_t glyph, bool embolden) const {
    const std::uint64_t key = (static_cast<std::uint64_t>(glyph) << 1) | (embolden ? 1 : 0);
    std::lock_guard lock(mutex);
    if (auto found = outlines.find(key); found != outlines.end()) return found->second;

    OutlineSink sink;
    const FT_Error error = FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
    // FreeType's memory is held against the job's budget (FontCache.cpp):
    // a glyph it had no room for is no blank glyph to keep.
    if (error == FT_Err_Out_Of_Memory)
        Fail(E_OUTOFMEMORY, "glyph " + std::to_string(glyph) +
                                " of a font needs more memory than is left of the job's memory budget (" +
                                MemoryBudgetVariable + ")");
    if (error == 0 && face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
        FT_Outline* outline = &face->glyph->outline;
        if (embolden) {
            // FreeType widens the outline by the whole strength and keeps
            // its left and bottom edges; moving it back by half keeps the
            // strokes' centres in place.
            const FT_Pos strength = static_cast<FT_Pos>(unitsPerEm * 0.02 + 0.5);
            FT_Outline_EmboldenXY(outline, strength, strength);
            FT_Outline_Translate(outline, -strength / 2, -strength / 2);
        }
        const FT_Outline_Funcs walk{&OutlineSink::Move, &OutlineSink::Line, &OutlineSink::Conic, &OutlineSink::Cubic,
                                    0, 0};
        if (FT_Outline_Decompose(outline, &walk, &sink) != 0) sink.outline = {};
    }
    auto made = std::make_shared<const GlyphOutline>(std::move(sink.outline));
    outlines.emplace(key, made);
    return made;
}

bool FontFace::FillCoverage(const GlyphOutline& outline, const double toPixels[6], int width, int height, int stride,
                            std::uint8_t* coverage) const {
    if (outline.points.empty()) return true;
    // FreeType's y points up from the bitmap's last row: the buffer's y is
    // turned over.
    const auto place = [&](const Xpsom::Point& p) {
        return Xpsom::Point{toPixels[0] * p.x + toPixels[2] * p.y + toPixels[4],
                            height - (toPixels[1] * p.x + toPixels[3] * p.y + toPixels[5])};
    };
    std::vector<FT_Vector> points;
    std::vector<short> contourEnds;
    points.reserve(outline.points.size() * 2);
    const auto add = [&](const Xpsom::Point& p) {  // in 26.6 fixed point
        points.push_back({static_cast<FT_Pos>(std::lround(p.x * 64)), static_cast<FT_Pos>(std::lround(p.y * 64))});
    };
    // Curves go to FreeType as lines at most 1/50 pixel from the curve:
    // its own flattening is coarser and not symmetric under mirroring.
    constexpr double tolerance = 0.02;
    std::size_t point = 0;
    Xpsom::Point last;
    for (const GlyphOutline::Step step : outline.steps) {
        if (step == GlyphOutline::Step::Cubic) {
            const Xpsom::Point a = last, b = place(outline.points[point]), c = place(outline.points[point + 1]),
                               d = place(outline.points[point + 2]);
            point += 3;
            // n uniform pieces stray at most 3/4 M / n^2 from the curve, M
            // the larger second difference of its control points.
            const double bend = std::max(std::hypot(a.x - 2 * b.x + c.x, a.y - 2 * b.y + c.y),
                                         std::hypot(b.x - 2 * c.x + d.x, b.y - 2 * c.y + d.y));
            const int pieces = std::clamp(static_cast<int>(std::ceil(std::sqrt(0.75 * bend / tolerance))), 1, 64);
            for (int i = 1; i < pieces; ++i) {
                const double t = static_cast<double>(i) / pieces, u = 1 - t;
                const double wa = u * u * u, wb = 3 * u * u * t, wc = 3 * u * t * t, wd = t * t * t;
                add({wa * a.x + wb * b.x + wc * c.x + wd * d.x, wa * a.y + wb * b.y + wc * c.y + wd * d.y});
            }
            add(d);
            last = d;
            continue;
        }
        if (step == GlyphOutline::Step::Move && !points.empty())
            contourEnds.push_back(static_cast<short>(points.size() - 1));
        last = place(outline.points[point++]);
        add(last);
        if (points.size() > 32767) return false;
    }
    if (points.size() > 32767 || contourEnds.size() >= 32767) return false;
    contourEnds.push_back(static_cast<short>(points.size() - 1));
    std::vector<char> tags(points.size(), FT_CURVE_TAG_ON);

    FT_Outline placed{};
    placed.n_contours = static_cast<short>(contourEnds.size());
    placed.n_points = static_cast<short>(points.size());
    placed.points = points.data();
    placed.tags = tags.data();
    placed.contours = contourEnds.data();
    placed.flags = FT_OUTLINE_NONE;
    FT_Bitmap target{};
    target.rows = static_cast<unsigned>(height);
    target.width = static_cast<unsigned>(width);
    target.pitch = stride;
    target.buffer = coverage;
    target.num_grays = 256;
    target.pixel_mode = FT_PIXEL_MODE_GRAY;
    std::lock_guard lock(mutex);
    return FT_Outline_Get_Bitmap(face->glyph->library, &placed, &target) == 0;
}

}  // namespace Brindle::Runtime::Raster
