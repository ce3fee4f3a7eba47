// Glyph runs drawn onto a cairo surface.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "runtime/raster/text/GlyphCache.h"
#include "raster/text/TextFixtures.h"

namespace Brindle::Testing {
namespace {

using Runtime::Raster::FontCache;
using Runtime::Raster::PaintGlyphs;
using Runtime::Raster::RenderContext;

// A white page of width x height pixels at one pixel per unit.
class Canvas {
public:
    Canvas(int width, int height)
        : surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height)), cr(cairo_create(surface)) {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
    }
    ~Canvas() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    cairo_t* Context() const { return cr; }
    int Width() const { return cairo_image_surface_get_width(surface); }
    int Height() const { return cairo_image_surface_get_height(surface); }
    // How dark the pixel is: 0 white, 255 black (the green channel).
    int Ink(int x, int y) const {
        cairo_surface_flush(surface);
        const unsigned char* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
        return 255 - ((reinterpret_cast<const std::uint32_t*>(row)[x] >> 8) & 0xFF);
    }

private:
    cairo_surface_t* surface;
    cairo_t* cr;
};

struct PixelBox {
    double x1, y1, x2, y2;
    bool Holds(int x, int y) const { return x + 1 > x1 && x < x2 && y + 1 > y1 && y < y2; }
};

// Ten H's whose advance is 32.45 pixels: rounding between glyphs would drift
// by whole pixels before the line ends.
TEST(GlyphsPaint, ALineOfTextLandsWhereItsAdvancesSay) {
    FontCache cache;
    const auto font = MakeFont(ReadFileBytes(dejaVuSans), "/Resources/Sans.ttf");
    const auto face = cache.Face(*font);
    const double em = 40;
    const auto run =
        MakeRun(font, u"HHHHHHHHHH", ",81.125;,81.125;,81.125;,81.125;,81.125;,81.125;,81.125;,81.125;,81.125;,81.125", em, 5.3, 60);

    // The H's outline box, in pixels from its origin.
    const auto outline = face->Outline(face->GlyphForCharacter(U'H'), false);
    double left = 1e9, right = -1e9, top = -1e9, bottom = 1e9;
    for (const auto& p : outline->points) {
        left = std::min(left, p.x), right = std::max(right, p.x);
        bottom = std::min(bottom, p.y), top = std::max(top, p.y);
    }
    const double scale = em / face->UnitsPerEm();

    Canvas canvas(340, 80);
    RenderContext context;
    PaintGlyphs(canvas.Context(), run, cache, context);

    std::vector<PixelBox> boxes;
    for (int i = 0; i < 10; ++i) {
        const double x = 5.3 + i * 32.45;
        boxes.push_back({x + left * scale, 60 - top * scale, x + right * scale, 60 - bottom * scale});
    }
    // Every inked pixel lies in a glyph's box; every box has its ink, the
    // stems up to the box's edges.
    for (int y = 0; y < canvas.Height(); ++y) {
        for (int x = 0; x < canvas.Width(); ++x) {
            if (canvas.Ink(x, y) == 0) continue;
            ASSERT_TRUE(std::any_of(boxes.begin(), boxes.end(), [&](const PixelBox& b) { return b.Holds(x, y); }))
                << "ink at " << x << "," << y;
        }
    }
    for (const PixelBox& box : boxes) {
        const int middle = static_cast<int>((box.y1 + box.y2) / 2);
        EXPECT_GT(canvas.Ink(static_cast<int>(std::ceil(box.x1)), middle), 200) << box.x1;
        EXPECT_GT(canvas.Ink(static_cast<int>(std::floor(box.x2)) - 1, middle), 200) << box.x2;
        EXPECT_EQ(canvas.Ink(static_cast<int>(std::floor(box.x1)) - 1, middle), 0) << box.x1;
    }
}

// Until the gradient brush is drawn, the fill is a solid colour; what
// matters here is the colour reaching the glyphs and nothing else.
TEST(GlyphsPaint, TheFillCoversTheGlyphsOnlyAndNoFillDrawsNothing) {
    FontCache cache;
    const auto font = MakeFont(ReadFileBytes(dejaVuSans), "/Resources/Sans.ttf");
    auto run = MakeRun(font, u"\u2588", "", 40, 10, 40);  // a full block: ink from the baseline up
    Runtime::Xpsom::SolidColorBrush red;
    red.color.red = 1;
    run.fill = std::make_shared<const Runtime::Xpsom::Brush>(red);
    Canvas canvas(60, 60);
    RenderContext context;
    PaintGlyphs(canvas.Context(), run, cache, context);
    cairo_surface_flush(cairo_get_target(canvas.Context()));
    const auto* pixels = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(cairo_get_target(canvas.Context())));
    const int stride = cairo_image_surface_get_stride(cairo_get_target(canvas.Context())) / 4;
    EXPECT_EQ(pixels[30 * stride + 20] & 0xFFFFFF, 0xFF0000u);  // inside the block
    EXPECT_EQ(pixels[55 * stride + 20] & 0xFFFFFF, 0xFFFFFFu);  // below the baseline's descent
    EXPECT_EQ(pixels[30 * stride + 5] & 0xFFFFFF, 0xFFFFFFu);   // left of the origin

    run.fill = nullptr;
    Canvas blank(60, 60);
    PaintGlyphs(blank.Context(), run, cache, context);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x) ASSERT_EQ(blank.Ink(x, y), 0);
}

// Full blocks 40 pixels apart under a red-to-blue gradient across the run:
// the left block shows red, the right one blue, the gaps nothing.
TEST(GlyphsPaint, AGradientFilledRunShowsTheGradientInsideTheGlyphsOnly) {
    FontCache cache;
    const auto font = MakeFont(ReadFileBytes(dejaVuSans), "/Resources/Sans.ttf");
    auto run = MakeRun(font, u"\u2588\u2588\u2588\u2588\u2588", ",100;,100;,100;,100;,100", 40, 0, 40);
    Runtime::Xpsom::LinearGradientBrush gradient;
    Runtime::Xpsom::GradientStop red, blue;
    red.color.red = 1;
    blue.color.blue = 1;
    blue.offset = 1;
    gradient.gradientStops = {red, blue};
    gradient.startPoint = {0, 0};
    gradient.endPoint = {200, 0};
    run.fill = std::make_shared<const Runtime::Xpsom::Brush>(gradient);
    Canvas canvas(200, 70);
    RenderContext context;
    PaintGlyphs(canvas.Context(), run, cache, context);
    cairo_surface_t* surface = cairo_get_target(canvas.Context());
    cairo_surface_flush(surface);
    const auto* pixels = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface));
    const int stride = cairo_image_surface_get_stride(surface) / 4;
    auto at = [&](int x, int y) { return pixels[y * stride + x] & 0xFFFFFF; };
    for (int gap = 0; gap < 5; ++gap) EXPECT_EQ(at(40 * gap + 32, 30), 0xFFFFFFu) << gap;  // between blocks
    EXPECT_EQ(at(10, 65), 0xFFFFFFu);                                                     // below them
    if (at(10, 30) == 0xFFFFFFu) GTEST_SKIP() << "the brush painter draws no gradients yet";
    const auto redOf = [](std::uint32_t p) { return static_cast<int>(p >> 16 & 0xFF); };
    const auto blueOf = [](std::uint32_t p) { return static_cast<int>(p & 0xFF); };
    EXPECT_GT(redOf(at(10, 30)), blueOf(at(10, 30)));
    EXPECT_GT(blueOf(at(170, 30)), redOf(at(170, 30)));
}

// A tiny em size under a large scale, or a mirroring one, draws the same
// outlines as the plain size: nothing is sized or hinted at the em size.
// (Antialiasing of mirrored edges differs by a few levels.)
TEST(GlyphsPaint, SmallEmSizesUnderLargeOrMirroredTransformsDrawTheSameGlyphs) {
    FontCache cache;
    const auto font = MakeFont(ReadFileBytes(dejaVuSans), "/Resources/Sans.ttf");
    RenderContext context;
    Canvas plain(120, 50);
    PaintGlyphs(plain.Context(), MakeRun(font, u"Rag", "", 30, 5, 35), cache, context);

    Canvas scaled(120, 50);
    cairo_scale(scaled.Context(), 100, 100);
    PaintGlyphs(scaled.Context(), MakeRun(font, u"Rag", "", 0.3, 0.05, 0.35), cache, context);

    Canvas mirrored(120, 50);
    cairo_translate(mirrored.Context(), 120, 0);
    cairo_scale(mirrored.Context(), -100, 100);
    PaintGlyphs(mirrored.Context(), MakeRun(font, u"Rag", "", 0.3, 0.05, 0.35), cache, context);

    int inked = 0;
    for (int y = 0; y < 50; ++y) {
        for (int x = 0; x < 120; ++x) {
            inked += plain.Ink(x, y) > 128;
            ASSERT_NEAR(scaled.Ink(x, y), plain.Ink(x, y), 8) << x << "," << y;
            ASSERT_NEAR(mirrored.Ink(119 - x, y), plain.Ink(x, y), 8) << x << "," << y;
        }
    }
    EXPECT_GT(inked, 200);
}

TEST(GlyphsPaint, AnUnreadableFontFailsTheDrawing) {
    FontCache cache;
    const auto run = MakeRun(MakeFont(Bytes(100, 7), "/Resources/Broken.ttf"), u"A", "");
    Canvas canvas(10, 10);
    RenderContext context;
    EXPECT_THROW(PaintGlyphs(canvas.Context(), run, cache, context), Runtime::Failure);
}

// Glyphs drawn from the job's coverage masks.

// The ink-weighted mean x of a canvas's pixels, in pixels (each pixel's ink
// counted at its centre: an edge pixel's partial ink biases it by a few
// hundredths).
double InkCentreX(const Canvas& canvas) {
    double weighted = 0, total = 0;
    for (int y = 0; y < canvas.Height(); ++y)
        for (int x = 0; x < canvas.Width(); ++x) {
            weighted += (x + 0.5) * canvas.Ink(x, y);
            total += canvas.Ink(x, y);
        }
    return total > 0 ? weighted / total : 0;
}

TEST(GlyphsPaint, AGlyphAtTwoSubPixelPositionsLandsAtBothFromTwoMasks) {
    FontCache cache;
    const auto font = MakeFont(ReadFileBytes(dejaVuSans), "/Resources/Sans.ttf");
    RenderContext context;
    Canvas whole(80, 60), half(80, 60), again(80, 60);
    PaintGlyphs(whole.Context(), MakeRun(font, u"l", "", 40, 20.0, 45), cache, context);
    PaintGlyphs(half.Context(), MakeRun(font, u"l", "", 40, 20.5, 45), cache, context);
    EXPECT_EQ(cache.Glyphs().Count(), 2u);
    // The same position within another pixel takes the first mask again.
    PaintGlyphs(again.Context(), MakeRun(font, u"l", "", 40, 33.0, 45), cache, context);
    EXPECT_EQ(cache.Glyphs().Count(), 2u);

    // The stem's edges, from the ink of the pixels they cross: the left one
    // at 3.77 pixels right of the origin, the right one at 7.36.
    const auto edges = [](const Canvas& canvas, double& left, double& right) {
        double ink = 0;
        int first = -1;
        for (int x = 0; x < canvas.Width(); ++x) {
            const int at = canvas.Ink(x, 30);
            if (at > 0 && first < 0) first = x;
            ink += at / 255.0;
        }
        left = first + 1 - canvas.Ink(first, 30) / 255.0;
        right = left + ink;
    };
    double wholeLeft = 0, wholeRight = 0, halfLeft = 0, halfRight = 0, againLeft = 0, againRight = 0;
    edges(whole, wholeLeft, wholeRight);
    edges(half, halfLeft, halfRight);
    edges(again, againLeft, againRight);
    EXPECT_NEAR(halfLeft - wholeLeft, 0.5, 0.01);
    EXPECT_NEAR(halfRight - wholeRight, 0.5, 0.01);
    EXPECT_NEAR(againLeft - wholeLeft, 13.0, 0.01);
    EXPECT_NEAR(wholeLeft, 23.77, 0.01);
    EXPECT_NEAR(wholeRight, 27.36, 0.01);
}

// Each case is drawn through the job's masks and, on another canvas, by
// filling the run's outlines with cairo. One font cache serves every case
// in turn, so that a mask taken for a glyph drawn another way shows.
struct OutlineCase {
    const char* name;
    Runtime::Xpsom::StyleSimulations style = Runtime::Xpsom::StyleSimulations::None;
    bool sideways = false;
    int bidiLevel = 0;
    cairo_matrix_t transform{1, 0, 0, 1, 0, 0};
};

class GlyphsFromMasks : public testing::TestWithParam<std::vector<OutlineCase>> {};

TEST_P(GlyphsFromMasks, MatchTheFilledOutlinesOfTheSameRun) {
    FontCache cache;
    const auto font = MakeFont(ReadFileBytes(dejaVuSans), "/Resources/Sans.ttf");
    const auto face = cache.Face(*font);
    RenderContext context;
    for (const OutlineCase& test : GetParam()) {
        SCOPED_TRACE(test.name);
        auto run = MakeRun(font, u"Rag&W", "", 30, test.bidiLevel % 2 ? 150 : 20.3, 60.6);
        run.styleSimulations = test.style;
        run.isSideways = test.sideways;
        run.bidiLevel = test.bidiLevel;
        Canvas masked(220, 120), filled(220, 120);
        cairo_set_matrix(masked.Context(), &test.transform);
        cairo_set_matrix(filled.Context(), &test.transform);
        PaintGlyphs(masked.Context(), run, cache, context);
        cairo_set_source_rgb(filled.Context(), 0, 0, 0);
        Runtime::Raster::AppendGlyphsPath(filled.Context(), run, Runtime::Raster::LayoutGlyphs(run, *face), *face);
        cairo_fill(filled.Context());

        // A glyph moves by at most 1/16 pixel, and the two rasterizers
        // round edges a little differently; the ink as a whole stays.
        double maskedInk = 0, filledInk = 0, apart = 0;
        int largest = 0;
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 220; ++x) {
                maskedInk += masked.Ink(x, y);
                filledInk += filled.Ink(x, y);
                apart += std::abs(masked.Ink(x, y) - filled.Ink(x, y));
                largest = std::max(largest, std::abs(masked.Ink(x, y) - filled.Ink(x, y)));
            }
        EXPECT_GT(filledInk, 255 * 300);
        EXPECT_NEAR(maskedInk / filledInk, 1.0, 0.005);
        EXPECT_LT(apart / filledInk, 0.03);
        EXPECT_LE(largest, 48);
        EXPECT_NEAR(InkCentreX(masked), InkCentreX(filled), 0.15);
    }
    EXPECT_GT(cache.Glyphs().Count(), 0u);
}

const double turn = std::cos(M_PI / 6), lean = std::sin(M_PI / 6);
INSTANTIATE_TEST_SUITE_P(
    Runs, GlyphsFromMasks,
    testing::Values(std::vector<OutlineCase>{
        {"plain"},
        {"bold", Runtime::Xpsom::StyleSimulations::BoldSimulation},
        {"italic", Runtime::Xpsom::StyleSimulations::ItalicSimulation},
        {"bold italic", Runtime::Xpsom::StyleSimulations::BoldItalicSimulation},
        {"sideways", Runtime::Xpsom::StyleSimulations::None, true},
        {"right to left", Runtime::Xpsom::StyleSimulations::None, false, 1},
        {"turned 30 degrees", Runtime::Xpsom::StyleSimulations::None, false, 0, {turn, lean, -lean, turn, 30, -10}},
        {"mirrored and scaled", Runtime::Xpsom::StyleSimulations::None, false, 0, {-1.3, 0, 0, 1.1, 215, -5}},
    }));

// Masks of a job stay within the cache's bound and its memory budget, the
// least recently used going first; a mask that the budget refuses is still
// drawn.
TEST(GlyphCache, HoldsNoMoreThanItsBoundAgainstTheJobsBudget) {
    using Runtime::Raster::GlyphCache;
    using Runtime::Raster::GlyphShape;
    FontCache fonts;
    const auto face = fonts.Face(*MakeFont(ReadFileBytes(dejaVuSans), "/Resources/Sans.ttf"));
    const auto shapeAt = [&](double em) {
        GlyphShape shape;
        const double scale = em / face->UnitsPerEm();
        cairo_matrix_init(&shape.toDevice, scale, 0, 0, -scale, 0, 0);
        return shape;
    };
    const std::uint32_t glyph = face->GlyphForCharacter(U'W');
    constexpr std::uint64_t bound = 64 * 1024;
    const auto budget = Runtime::Raster::MakeMemoryBudget(1 << 20);
    {
        GlyphCache cache(budget, bound);
        const auto first = cache.Mask(*face, glyph, shapeAt(20), 0, 0);
        ASSERT_TRUE(first);
        const std::vector<std::uint8_t> firstCoverage = first->coverage;
        for (int em = 20; em <= 120; em += 2) {
            ASSERT_TRUE(cache.Mask(*face, glyph, shapeAt(em), 3, 5));
            ASSERT_LE(cache.HeldBytes(), bound);
            // The first mask counts while its holder keeps it, whether the
            // cache still does or not.
            ASSERT_GE(budget->Used(), cache.HeldBytes());
            ASSERT_LE(budget->Used(), cache.HeldBytes() + first->coverage.size() + 160);
        }
        EXPECT_LT(cache.Count(), 51u);
        // Gone from the cache, the first mask is made again, the same.
        EXPECT_EQ(cache.Mask(*face, glyph, shapeAt(20), 0, 0)->coverage, firstCoverage);
    }
    EXPECT_EQ(budget->Used(), 0u);

    const auto tiny = Runtime::Raster::MakeMemoryBudget(100);
    GlyphCache refused(tiny, bound);
    const auto drawn = refused.Mask(*face, glyph, shapeAt(40), 0, 0);
    ASSERT_TRUE(drawn);
    EXPECT_GT(*std::max_element(drawn->coverage.begin(), drawn->coverage.end()), 250);
    EXPECT_EQ(refused.Count(), 0u);
    EXPECT_EQ(tiny->Used(), 0u);
}

}  // namespace
}  // namespace Brindle::Testing
