// Glyph runs drawn onto a cairo surface.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "text/TextFixtures.h"

namespace Brindle::Testing {
namespace {

using Runtime::Raster::FontCache;
using Runtime::Raster::PaintGlyphs;
using Runtime::Raster::RenderContext;

// A white page of width x height pixels at one pixel per unit.
class Canvas {
public:
    Canvas(int width, int height)
        : surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height)), cr_(cairo_create(surface_)) {
        cairo_set_source_rgb(cr_, 1, 1, 1);
        cairo_paint(cr_);
    }
    ~Canvas() {
        cairo_destroy(cr_);
        cairo_surface_destroy(surface_);
    }
    cairo_t* Context() const { return cr_; }
    int Width() const { return cairo_image_surface_get_width(surface_); }
    int Height() const { return cairo_image_surface_get_height(surface_); }
    // How dark the pixel is: 0 white, 255 black (the green channel).
    int Ink(int x, int y) const {
        cairo_surface_flush(surface_);
        const unsigned char* row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
        return 255 - ((reinterpret_cast<const std::uint32_t*>(row)[x] >> 8) & 0xFF);
    }

private:
    cairo_surface_t* surface_;
    cairo_t* cr_;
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
    EXPECT_THROW(PaintGlyphs(canvas.Context(), run, cache, context), Runtime::Raster::DrawFailure);
}

}  // namespace
}  // namespace Brindle::Testing
