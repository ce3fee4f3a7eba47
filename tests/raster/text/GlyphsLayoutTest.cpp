// Glyph runs laid out from Indices and UnicodeString.

#include <gtest/gtest.h>

#include <cmath>

#include "raster/text/TextFixtures.h"
#include "raster/text/FontFace.h"

namespace Brindle::Testing {
namespace {

using Runtime::Raster::FontCache;
using Runtime::Raster::FontFace;
using Runtime::Raster::LayoutGlyphs;
using Runtime::Raster::PositionedGlyph;
using Runtime::Xpsom::StyleSimulations;

// The fixture loads DejaVu Sans through its own FontCache, so `font` (the reference each run
// names) and `face` (what LayoutGlyphs measures with) are the same part in every test.
class GlyphsLayout : public testing::Test {
protected:
    void SetUp() override {
        font = MakeFont(ReadFileBytes(dejaVuSans), "/Resources/Sans.ttf");
        face = cache.Face(*font);
    }
    // The font's own advance of a character's glyph at the em size of MakeRun.
    double Advance(char32_t c, double em = 20) const {
        // Font units are scaled to run units as advance × em ÷ units per em; for example, 1024
        // units at 2048 per em and em 20 give 10.
        return face->Advance(face->GlyphForCharacter(c)) * em / face->UnitsPerEm();
    }

    FontCache cache;
    std::shared_ptr<Runtime::Xpsom::FontReference> font;
    std::shared_ptr<const FontFace> face;
};

// A glyph expected: by index, or by the character whose cmap glyph it is.
struct Placed {
    // Non-zero means the expected glyph is whatever the cmap gives this character, and `index` is
    // ignored.
    char32_t character;
    // Used only when `character` is 0.
    std::uint32_t index;
    double x;
    double y;
    // The index of the glyph's first character in the text (a surrogate pair counts two); -1 marks
    // a glyph with no character behind it.
    int cluster;
};

struct IndicesCase {
    const char* name;
    std::u16string text;
    // The Indices attribute as written; an entry with no index takes its glyph from the next
    // character's cmap.
    const char* indices;
    std::vector<Placed> glyphs;
};

// Em size 20 at (10, 30): an advance of 50 is 10 units, an offset of 10 is 2.
const IndicesCase indicesCases[] = {
    {"advances given, characters past Indices from the cmap", u"ABC", ",50;,50",
     {{U'A', 0, 10, 30, 0}, {U'B', 0, 20, 30, 1}, {U'C', 0, 30, 30, 2}}},
    {"indices without text", u"", "36,50;37,25", {{0, 36, 10, 30, -1}, {0, 37, 20, 30, -1}}},
    {"an index replaces the character's glyph", u"AB", "36,50", {{0, 36, 10, 30, 0}, {U'B', 0, 20, 30, 1}}},
    {"offsets: u along the run, v upwards", u"A", ",50,10,-20", {{U'A', 0, 12, 34, 0}}},
    {"two characters to one glyph", u"fi", "(2:1)500,60", {{0, 500, 10, 30, 0}}},
    {"one character to two glyphs, then the next cluster", u"AB", "(1:2)36,30;37,30;,40",
     {{0, 36, 10, 30, 0}, {0, 37, 16, 30, 0}, {U'B', 0, 22, 30, 1}}},
    {"two characters to two glyphs", u"ab", "(2:2)36,30;37,30", {{0, 36, 10, 30, 0}, {0, 37, 16, 30, 0}}},
    {"a surrogate pair is one character", u"\U0001D5A0B", ",50;,50",
     {{U'\U0001D5A0', 0, 10, 30, 0}, {U'B', 0, 20, 30, 2}}},
    {"an entry past the text without an index only moves the pen", u"A", ",50;,50;36,50",
     {{U'A', 0, 10, 30, 0}, {0, 36, 30, 30, -1}}},
    {"fractional advances add up exactly", u"", "36,33.3;36,33.3;36,33.3;36",
     {{0, 36, 10, 30, -1}, {0, 36, 16.66, 30, -1}, {0, 36, 23.32, 30, -1}, {0, 36, 29.98, 30, -1}}},
};

TEST_F(GlyphsLayout, IndicesAndTextGiveGlyphsOriginsAndClusters) {
    for (const IndicesCase& c : indicesCases) {
        SCOPED_TRACE(c.name);
        const std::vector<PositionedGlyph> laid = LayoutGlyphs(MakeRun(font, c.text, c.indices), *face);
        ASSERT_EQ(laid.size(), c.glyphs.size());
        for (std::size_t i = 0; i < laid.size(); ++i) {
            const Placed& expected = c.glyphs[i];
            // Resolving through the face keeps the table free of font-specific glyph numbers for
            // ordinary characters.
            const std::uint32_t index = expected.character ? face->GlyphForCharacter(expected.character) : expected.index;
            // An index of 0 is the missing glyph, so a match on it would prove nothing about the
            // layout.
            ASSERT_NE(index, 0u) << i;
            EXPECT_EQ(laid[i].index, index) << i;
            EXPECT_NEAR(laid[i].origin.x, expected.x, 1e-9) << i;
            // For the offset case, u = 10 gives 2 units, so x is 12; v = -20 gives -4 upward,
            // which is +4 in page y, so y is 34.
            EXPECT_NEAR(laid[i].origin.y, expected.y, 1e-9) << i;
            EXPECT_EQ(laid[i].cluster, expected.cluster) << i;
        }
    }
}

TEST_F(GlyphsLayout, MissingAdvancesAreTheFontsOwn) {
    // The first entry is empty, so 'A' advances by the font's own width; ",,5" offsets 'V' by 5 ×
    // 20 ÷ 100 = 1 unit but leaves the pen where the font's advance put it.
    const auto laid = LayoutGlyphs(MakeRun(font, u"AV.", ";,,5"), *face);
    ASSERT_EQ(laid.size(), 3u);
    EXPECT_DOUBLE_EQ(laid[1].origin.x, 10 + Advance(U'A') + 1);
    EXPECT_DOUBLE_EQ(laid[2].origin.x, 10 + Advance(U'A') + Advance(U'V'));
    EXPECT_DOUBLE_EQ(laid[2].advance, Advance(U'.'));
}

TEST_F(GlyphsLayout, AnOddBidiLevelRunsRightToLeftFromTheOrigin) {
    // Origin x is 100; an advance of 50 is 10 units and an offset of 10 is 2.
    auto run = MakeRun(font, u"ABC", ",50,10;,50", 20, 100);
    run.bidiLevel = 1;
    const auto laid = LayoutGlyphs(run, *face);
    ASSERT_EQ(laid.size(), 3u);
    // Right to left, the glyph stands left of the pen by its advance, and the offset moves it
    // further left: 100 - 10 - 2.
    EXPECT_DOUBLE_EQ(laid[0].origin.x, 100 - 10 - 2);  // the offset points along the run
    // The pen moved left by 10 only; the first glyph's offset does not move it, so 100 - 10 - 10 =
    // 80.
    EXPECT_DOUBLE_EQ(laid[1].origin.x, 80);
    EXPECT_DOUBLE_EQ(laid[2].origin.x, 80 - Advance(U'C'));
    run.bidiLevel = 2;
    // An even level runs left to right again, so the second glyph sits at 100 + 10.
    EXPECT_DOUBLE_EQ(LayoutGlyphs(run, *face)[1].origin.x, 100 + 10);
}

TEST_F(GlyphsLayout, SidewaysGlyphsAdvanceByTheirVerticalMetrics) {
    auto run = MakeRun(font, u"HH", "");
    run.isSideways = true;
    const auto laid = LayoutGlyphs(run, *face);
    ASSERT_EQ(laid.size(), 2u);
    const std::uint32_t h = face->GlyphForCharacter(U'H');
    // The vertical advance is scaled like the horizontal one, at em 20.
    EXPECT_DOUBLE_EQ(laid[1].origin.x, 10 + face->VerticalAdvance(h) * 20 / face->UnitsPerEm());
    // Without this, the first check could pass with the horizontal advance.
    EXPECT_GT(face->VerticalAdvance(h), face->Advance(h));
}

// The ink box of a run's outlines, as cairo measures the path.
struct Box {
    double x1, y1, x2, y2;
};
// cairo keeps path coordinates in 24.8 fixed point.
constexpr double fixedPoint = 1.0 / 128;

Box InkBox(const Runtime::Xpsom::Glyphs& run, const FontFace& face) {
    // The 1×1 surface only hosts a context: path extents measure the path, and nothing is painted.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t* cr = cairo_create(surface);
    Runtime::Raster::AppendGlyphsPath(cr, run, LayoutGlyphs(run, face), face);
    Box box{};
    cairo_path_extents(cr, &box.x1, &box.y1, &box.x2, &box.y2);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return box;
}

TEST_F(GlyphsLayout, SidewaysGlyphsTurnACounterClockwiseQuarterHangingFromTheOrigin) {
    // At origin (0, 0) the box holds offsets from the origin; y1 is negative, because page y grows
    // downward and the ink is above the baseline.
    const auto upright = InkBox(MakeRun(font, u"H", "", 20, 0, 0), *face);
    auto run = MakeRun(font, u"H", "", 20, 10, 30);
    run.isSideways = true;
    const auto turned = InkBox(run, *face);
    // The glyph's top (upright.y1 above the baseline) faces left, at the
    // ascender's distance from the origin.
    const double ascender = face->Ascender() * 20 / face->UnitsPerEm();
    EXPECT_NEAR(turned.x1, 10 + ascender + upright.y1, fixedPoint);
    EXPECT_NEAR(turned.x2, 10 + ascender + upright.y2, fixedPoint);
    // Its left side points down, the middle of its advance on the baseline.
    const double middle = Advance(U'H') / 2;
    EXPECT_NEAR(turned.y2, 30 + middle - upright.x1, fixedPoint);
    EXPECT_NEAR(turned.y1, 30 + middle - upright.x2, fixedPoint);
}

// 'l' is a plain rectangle standing on the baseline: its ink box shows
// the simulations exactly.
TEST_F(GlyphsLayout, StyleSimulationsWidenAndLeanTheGlyphs) {
    // At em 100, one font unit is 100 ÷ 2048 of a unit, which sets the tolerances below.
    const double em = 100;
    const auto plainRun = MakeRun(font, u"l", "", em, 0, 0);
    const Box plain = InkBox(plainRun, *face);
    const double stroke = 0.01 * em;  // widening of each side
    const double lean = std::tan(20 * M_PI / 180);
    const double unit = em / face->UnitsPerEm();  // outlines are widened in whole font units

    auto bold = plainRun;
    bold.styleSimulations = StyleSimulations::BoldSimulation;
    const Box b = InkBox(bold, *face);
    EXPECT_NEAR(b.x1, plain.x1 - stroke, unit);
    EXPECT_NEAR(b.x2, plain.x2 + stroke, unit);
    EXPECT_NEAR(b.y1, plain.y1 - stroke, unit);
    EXPECT_NEAR(b.y2, plain.y2 + stroke, unit);
    // Bold widens the font's own advance by 1% em on each side.
    EXPECT_DOUBLE_EQ(LayoutGlyphs(bold, *face)[0].advance, Advance(U'l', em) + 0.02 * em);
    auto boldGiven = MakeRun(font, u"l", ",50", em, 0, 0);
    boldGiven.styleSimulations = StyleSimulations::BoldSimulation;
    // A given advance (50 units at em 100 is 50) is kept, not widened.
    EXPECT_DOUBLE_EQ(LayoutGlyphs(boldGiven, *face)[0].advance, 50);

    auto italic = plainRun;
    italic.styleSimulations = StyleSimulations::ItalicSimulation;
    const Box i = InkBox(italic, *face);
    EXPECT_NEAR(i.x1, plain.x1, fixedPoint);  // the foot stays on the baseline
    // The shear leans the top right by its height × tan 20°; y1 is negative, so x2 grows.
    EXPECT_NEAR(i.x2, plain.x2 - plain.y1 * lean, fixedPoint);
    EXPECT_DOUBLE_EQ(LayoutGlyphs(italic, *face)[0].advance, Advance(U'l', em));

    auto both = plainRun;
    both.styleSimulations = StyleSimulations::BoldItalicSimulation;
    const Box bi = InkBox(both, *face);
    // The shear applies to the widened outline, so the bold box is what leans.
    EXPECT_NEAR(bi.x2, b.x2 - b.y1 * lean, unit);
    EXPECT_NEAR(bi.y1, b.y1, fixedPoint);
    // Widening puts ink below the baseline (b.y2 > 0), so the sheared foot moves left of the bold
    // box.
    EXPECT_NEAR(bi.x1, b.x1 - b.y2 * lean, unit);
}

}  // namespace
}  // namespace Brindle::Testing
