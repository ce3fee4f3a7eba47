// How elements combine: opacity as a group, opacity masks, clips,
// transforms down the tree, and how edges meet the pixel grid.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "support/PageBuilders.h"

namespace Brindle::Testing {
namespace {

constexpr Rgb halfRed{255, 128, 128};
constexpr Rgb quarterRed{255, 191, 191};

Xps::Canvas CanvasOf(std::vector<Xps::Element> children) {
    Xps::Canvas canvas;
    canvas.children = std::move(children);
    return canvas;
}

TEST(RasterComposition, AHalfTransparentCanvasIsOneLayerWhileHalfTransparentChildrenShowThroughEachOther) {
    // Two squares overlapping on x 40..60.
    const auto left = Rectangle(10, 30, 50, 40), right = Rectangle(40, 30, 50, 40);
    Xps::Canvas group = CanvasOf({Element(Filled(left, Solid(0xFFFF0000))), Element(Filled(right, Solid(0xFFFF0000)))});
    group.opacity = 0.5;
    Drawn drawn = Draw({Element(std::move(group))});
    ASSERT_EQ(drawn.status, S_OK);
    EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 20, 50, halfRed));
    EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 50, 50, halfRed));

    drawn = Draw({Element(Filled(left, Solid(0x80FF0000))), Element(Filled(right, Solid(0x80FF0000)))});
    ASSERT_EQ(drawn.status, S_OK);
    EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 20, 50, halfRed));
    EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 50, 50, {255, 64, 64}));
}

// The stroke (miter corners included) and the fill fade as one layer,
// whether the opacity is the path's or that of a canvas around it.
TEST(RasterComposition, AFilledAndStrokedPathFadesAsOneLayer) {
    for (const bool onCanvas : {false, true}) {
        Xps::Path path = Stroked(Rectangle(20, 20, 60, 60), Solid(0xFFFF0000), 10);
        path.fill = Solid(0xFFFF0000);
        Xps::Element element = Element(path);
        if (onCanvas) {
            Xps::Canvas canvas = CanvasOf({Element(std::move(path))});
            canvas.opacity = 0.5;
            element = Element(std::move(canvas));
        } else {
            std::get<Xps::Path>(element.value).opacity = 0.5;
        }
        const Drawn drawn = Draw({std::move(element)});
        ASSERT_EQ(drawn.status, S_OK);
        EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 21, 50, halfRed)) << onCanvas;  // fill under the stroke
        EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 50, 50, halfRed)) << onCanvas;
        EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 16, 50, halfRed)) << onCanvas;  // stroke alone
        EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 15, 15, halfRed)) << onCanvas;  // the outer corner of a miter
        EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 14, 14, white, 0)) << onCanvas;
    }
}

TEST(RasterComposition, AnOpacityMaskTakesItsBrushesAlphaAndCombinesWithOpacity) {
    Xps::Path masked = Filled(Rectangle(10, 10, 30, 30), Solid(0xFFFF0000));
    masked.opacityMask = Solid(0x80000000);
    Xps::Path both = Filled(Rectangle(60, 10, 30, 30), Solid(0xFFFF0000));
    both.opacityMask = Solid(0x80123456);
    both.opacity = 0.5;
    Xps::Canvas canvas = CanvasOf({Element(Filled(Rectangle(10, 60, 30, 30), Solid(0xFFFF0000)))});
    canvas.opacityMask = Solid(0x80FFFFFF);
    const Drawn drawn = Draw({Element(std::move(masked)), Element(std::move(both)), Element(std::move(canvas))});
    ASSERT_EQ(drawn.status, S_OK);
    EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 25, 25, halfRed));
    EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 75, 25, quarterRed));
    EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 25, 75, halfRed));
    EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 50, 50, white, 0));
}

TEST(RasterComposition, AClipAppliesAfterTheRenderTransformWithItsOwnFillRule) {
    // The clip is two nested squares: with EvenOdd the inner one is a hole.
    const auto ring = Geometry({Figure({0, 0}, {{40, 0}, {40, 40}, {0, 40}}, true),
                                Figure({10, 10}, {{30, 10}, {30, 30}, {10, 30}}, true)},
                               Xps::FillRule::EvenOdd);
    Xps::Canvas canvas = CanvasOf({Element(Filled(Rectangle(-100, -100, 300, 300), Solid(0xFFFF0000)))});
    canvas.renderTransform = Xps::Matrix{1, 0, 0, 1, 50, 50};
    canvas.clip = ring;
    const Drawn drawn = Draw({Element(std::move(canvas))});
    ASSERT_EQ(drawn.status, S_OK);
    EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 55, 55, red, 0));
    EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 70, 70, white, 0));  // the hole
    EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 45, 45, white, 0));  // outside, before the transform's move
    EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 95, 95, white, 0));
}

TEST(RasterComposition, TransformsComposeDownTheTreeAndASingularOrNearSingularOneHidesItsElement) {
    Xps::Path square = Filled(Rectangle(5, 5, 10, 10), Solid(0xFFFF0000));
    Xps::Canvas inner = CanvasOf({Element(square)});
    inner.renderTransform = Xps::Matrix{2, 0, 0, 2, 0, 0};
    Xps::Canvas outer = CanvasOf({Element(std::move(inner))});
    outer.renderTransform = Xps::Matrix{1, 0, 0, 1, 10, 0};
    Xps::Path flat = Filled(Rectangle(0, 0, 100, 100), Solid(0xFF0000FF));
    flat.renderTransform = Xps::Matrix{1, 1, 1, 1, 0, 0};
    // Invertible axis by axis, but its determinant underflows: skipped as a
    // singular one is, not an error that ends the page.
    Xps::Path tiny = Filled(Rectangle(0, 0, 100, 100), Solid(0xFF0000FF));
    tiny.renderTransform = Xps::Matrix{1e-300, 0, 0, 1e-300, 0, 0};
    const Drawn drawn = Draw({Element(std::move(outer)), Element(std::move(flat)), Element(std::move(tiny))});
    ASSERT_EQ(drawn.status, S_OK);
    EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 20, 10, red, 0));  // (5, 5) scaled, then moved
    EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 39, 29, red, 0));
    EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 19, 10, white, 0));
    EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 60, 60, white, 0));
}

// A square whose left edge lies in the middle of pixel column 10.
TEST(RasterComposition, AliasedEdgesAreWholePixelsWhereAntialiasedOnesBlend) {
    struct Case {
        XPSRAS_RENDERING_MODE mode;
        Xps::EdgeMode edgeMode;
        bool blended;
    } cases[] = {
        {XPSRAS_RENDERING_MODE_ANTIALIASED, Xps::EdgeMode::Unspecified, true},
        {XPSRAS_RENDERING_MODE_ALIASED, Xps::EdgeMode::Unspecified, false},
        {XPSRAS_RENDERING_MODE_ANTIALIASED, Xps::EdgeMode::Aliased, false},
    };
    for (const Case& c : cases) {
        Xps::Canvas canvas = CanvasOf({Element(Filled(Rectangle(10.5, 10, 40, 40), Solid(0xFFFF0000)))});
        canvas.edgeMode = c.edgeMode;
        const Drawn drawn = Draw({Element(std::move(canvas))}, {.mode = c.mode});
        ASSERT_EQ(drawn.status, S_OK);
        const Rgb edge = PixelAt(drawn.bitmap.Get(), 10, 20);
        EXPECT_EQ(edge.green > 64 && edge.green < 192, c.blended) << "green " << edge.green << ", mode " << c.mode;
        EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 11, 20, red, 0));
    }
}

// Antialiased coverage is the area of each pixel the shape covers, pixel n
// spanning device coordinates n to n + 1 from the fitted transform's origin:
// no half-pixel grid offset, no sampling at pixel centres. The square is a
// 4-unit frame line of a 396.8 x 1122.56 page fitted to 1800 pixels high,
// whose edges fall at 51.31 and 57.73 pixels on both axes.
TEST(RasterComposition, AntialiasedEdgePixelsCarryTheFractionOfTheirAreaTheShapeCovers) {
    const float dpi = 96.0f * 1800.0f / 1122.56f;
    const double scale = static_cast<double>(dpi) / 96.0;
    const Drawn drawn = Draw({Element(Filled(Rectangle(32, 32, 4, 4), Solid(0xFF000000)))}, {.dpi = dpi});
    ASSERT_EQ(drawn.status, S_OK);
    const auto covered = [scale](int n) {
        return std::max(0.0, std::min(n + 1.0, 36 * scale) - std::max(static_cast<double>(n), 32 * scale));
    };
    for (int n = 49; n <= 59; ++n) {
        const int expected = static_cast<int>(std::lround(255 * (1 - covered(n))));
        EXPECT_NEAR(PixelAt(drawn.bitmap.Get(), n, 54).red, expected, 4) << "column " << n;
        EXPECT_NEAR(PixelAt(drawn.bitmap.Get(), 54, n).red, expected, 4) << "row " << n;
    }
}

}  // namespace
}  // namespace Brindle::Testing
