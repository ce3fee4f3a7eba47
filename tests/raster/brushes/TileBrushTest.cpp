// Image and visual brushes: viewbox, viewport, units and tile modes.

#include <gtest/gtest.h>

#include "raster/fixtures/BrushFixtures.h"
#include "raster/brushes/BrushPaint.h"

namespace Brindle::Testing {
namespace {

using namespace Runtime::Xpsom;
using namespace Runtime::Raster;

// A 2 x 2 image: red, green over blue, white; at 96 dpi it is 2 x 2 units.
std::shared_ptr<const ImageSource> Quadrants() {
    return MakeImageSource(EncodePng(Spec(2, 2, 2, 8, {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255})),
                           XPS_IMAGE_TYPE_PNG, "/Resources/Quadrants.png");
}

struct TileCase {
    TileMode mode;
    // The image pixel seen in the top-left corner of the tiles at (1, 0),
    // (0, 1) and (1, 1); the tile at (0, 0) always shows red there.
    Rgba right, below, diagonal;
};

class TileModes : public testing::TestWithParam<TileCase> {};

// Each 20 x 20 tile holds the image once; a pixel 3 in from a tile's corner
// shows the image pixel at that corner, mirrored where the mode says.
TEST_P(TileModes, RepeatAndMirrorTheViewport) {
    ImageBrush brush;
    brush.imageSource = Quadrants();
    brush.viewbox = {0, 0, 2, 2};
    brush.viewport = {0, 0, 20, 20};
    brush.tileMode = GetParam().mode;
    TestSurface surface(80, 80);
    surface.Paint(brush, {0, 0, 80, 80});
    EXPECT_PRED3(Near, surface.At(3, 3), Red, 2);
    EXPECT_PRED3(Near, surface.At(23, 3), GetParam().right, 2);
    EXPECT_PRED3(Near, surface.At(3, 23), GetParam().below, 2);
    EXPECT_PRED3(Near, surface.At(23, 23), GetParam().diagonal, 2);
    // Two tiles on, every mode is back where it started.
    EXPECT_PRED3(Near, surface.At(43, 43), GetParam().mode == TileMode::None ? Clear : Red, 2);
}

INSTANTIATE_TEST_SUITE_P(Each, TileModes,
                         testing::Values(TileCase{TileMode::None, Clear, Clear, Clear},
                                         TileCase{TileMode::Tile, Red, Red, Red},
                                         TileCase{TileMode::FlipX, Green, Red, Green},
                                         TileCase{TileMode::FlipY, Red, Blue, Blue},
                                         TileCase{TileMode::FlipXY, Green, Blue, White}));

TEST(ImageBrush, UntiledHasSharpEdgesAtTheViewport) {
    ImageBrush brush;
    brush.imageSource = MakeImageSource(EncodePng(Spec(1, 1, 2, 8, {255, 0, 0})), XPS_IMAGE_TYPE_PNG, "/Dot.png");
    brush.viewbox = {0, 0, 1, 1};
    brush.viewport = {10, 10, 20, 20};  // one image pixel stretched over 20 x 20
    TestSurface surface(40, 40);
    surface.Paint(brush, {0, 0, 40, 40});
    EXPECT_EQ(surface.At(10, 10), Red);
    EXPECT_EQ(surface.At(29, 29), Red);
    EXPECT_EQ(surface.At(10, 29), Red);
    EXPECT_EQ(surface.At(9, 10).alpha, 0);
    EXPECT_EQ(surface.At(30, 29).alpha, 0);
}

TEST(ImageBrush, ViewboxIsMeasuredAtTheImagesResolution) {
    // 4 x 1 pixels at 192 dpi: 2 x 0.5 units, red in its left unit, blue in its right.
    PngSpec spec = Spec(4, 1, 2, 8, {255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255});
    spec.dpi = 192;
    ImageBrush brush;
    brush.imageSource = MakeImageSource(EncodePng(spec), XPS_IMAGE_TYPE_PNG, "/Hires.png");
    brush.viewport = {0, 0, 10, 10};
    brush.viewbox = {1, 0, 1, 0.5};
    TestSurface right(10, 10);
    right.Paint(brush, {0, 0, 10, 10});
    EXPECT_PRED3(Near, right.At(1, 1), Blue, 2);
    EXPECT_PRED3(Near, right.At(8, 8), Blue, 2);
    brush.viewbox = {0, 0, 1, 0.5};
    TestSurface left(10, 10);
    left.Paint(brush, {0, 0, 10, 10});
    EXPECT_PRED3(Near, left.At(8, 8), Red, 2);
}

TEST(ImageBrush, RelativeUnitsOpacityAndTransformApply) {
    ImageBrush brush;
    brush.imageSource = Quadrants();
    brush.viewboxUnits = MappingMode::RelativeToBoundingBox;
    brush.viewbox = {0.5, 0, 0.5, 0.5};  // the green pixel
    brush.viewportUnits = MappingMode::RelativeToBoundingBox;
    brush.viewport = {0, 0, 0.5, 1};  // the left half of the bounds
    brush.transform = Matrix{1, 0, 0, 1, 5, 0};
    brush.opacity = 0.5;
    TestSurface surface(40, 10);
    surface.Paint(brush, {10, 0, 20, 10});  // viewport: x 10 to 20, moved to 15 to 25
    EXPECT_EQ(surface.At(14, 5).alpha, 0);
    EXPECT_PRED3(Near, surface.At(15, 5), (Rgba{0, 255, 0, 128}), 2);
    EXPECT_PRED3(Near, surface.At(24, 5), (Rgba{0, 255, 0, 128}), 2);
    EXPECT_EQ(surface.At(25, 5).alpha, 0);
}

TEST(ImageBrush, DrawnMuchSmallerIsAveragedNotSampled) {
    // A 99 x 99 image: a one-pixel black and white checkerboard in its left
    // 33 columns, red in the rest; drawn 9 x 9 pixels on the device.
    std::vector<unsigned> samples;
    for (unsigned y = 0; y < 99; ++y)
        for (unsigned x = 0; x < 99; ++x) {
            const unsigned grey = (x + y) % 2 ? 255 : 0;
            if (x < 33)
                samples.insert(samples.end(), {grey, grey, grey});
            else
                samples.insert(samples.end(), {255, 0, 0});
        }
    ImageBrush brush;
    brush.imageSource = MakeImageSource(EncodePng(Spec(99, 99, 2, 8, samples)), XPS_IMAGE_TYPE_PNG, "/Checks.png");
    brush.viewbox = {0, 0, 99, 99};
    brush.viewport = {0, 0, 9, 9};
    TestSurface surface(9, 9);
    surface.Paint(brush, {0, 0, 9, 9});
    EXPECT_PRED3(Near, surface.At(1, 4), (Rgba{128, 128, 128, 255}), 12);
    EXPECT_PRED3(Near, surface.At(4, 4), Red, 2);
    EXPECT_PRED3(Near, surface.At(8, 8), Red, 2);
}

// Magnified past what cairo's 16.16 pattern matrices can hold (a millionth
// of an image pixel across the surface, two pixels over twenty million
// units), the image still shows the pixels the viewbox holds: the image's
// right edge across the middle, or the middle of one pixel everywhere.
TEST(ImageBrush, MagnifiedBeyondCairosPatternRangeStillShowsItsPixels) {
    struct Case {
        const char* name;
        Rect viewbox, viewport;
        Rgba left, right;  // at x = 10 and 40, and at 60 and 90
    } cases[] = {
        {"the image's edge in a viewbox two millionths wide", {1.999999, 0, 2e-6, 2e-6}, {0, 0, 100, 100}, Blue, Clear},
        {"a viewbox a ten-millionth wide in a pixel's middle", {0.5, 0.5, 1e-7, 1e-7}, {0, 0, 100, 100}, Red, Red},
        {"the image's edge in a viewport of twenty million units", {0, 0, 2, 1}, {-2e7 + 50, 0, 2e7, 100}, Blue,
         Clear},
    };
    for (const Case& c : cases) {
        ImageBrush brush;
        brush.imageSource = MakeImageSource(EncodePng(Spec(2, 1, 2, 8, {255, 0, 0, 0, 0, 255})), XPS_IMAGE_TYPE_PNG,
                                            "/Edge.png");
        brush.viewbox = c.viewbox;
        brush.viewport = c.viewport;
        TestSurface surface(100, 100);
        surface.Paint(brush, {0, 0, 100, 100});
        for (int x : {10, 40}) EXPECT_PRED3(Near, surface.At(x, 50), c.left, 2) << c.name;
        for (int x : {60, 90}) EXPECT_PRED3(Near, surface.At(x, 50), c.right, 2) << c.name;
    }
}

// Tiles far from the origin keep their places; tiles thinner than a device
// pixel (a millionth of a unit, or skewed a million to one) show as the
// tile's average colour, not as a failure.
TEST(ImageBrush, TilesFarAwayOrThinnerThanAPixelStillCoverTheArea) {
    struct Case {
        const char* name;
        Rect viewport;
        Matrix transform;
        Rgba at1, at18, at38;  // at (1, 1), (18, 1) and (38, 38): a tile's red, green and white corners
    };
    const Rgba grey{128, 128, 128, 255};
    const Case cases[] = {
        {"a viewport at 10^8", {1e8, 1e8, 20, 20}, {1, 0, 0, 1, 0, 0}, Red, Green, White},
        {"a viewport of a millionth", {0, 0, 1e-6, 1e-6}, {1, 0, 0, 1, 0, 0}, grey, grey, grey},
        {"a skew of a million", {0, 0, 20, 20}, {1, 1e6, 0, 1, 0, 0}, grey, grey, grey},
    };
    for (const Case& c : cases) {
        ImageBrush brush;
        brush.imageSource = Quadrants();
        brush.viewbox = {0, 0, 2, 2};
        brush.viewport = c.viewport;
        brush.transform = c.transform;
        brush.tileMode = TileMode::Tile;
        TestSurface surface(40, 40);
        surface.Paint(brush, {0, 0, 40, 40});
        EXPECT_PRED3(Near, surface.At(1, 1), c.at1, 2) << c.name;
        EXPECT_PRED3(Near, surface.At(18, 1), c.at18, 2) << c.name;
        EXPECT_PRED3(Near, surface.At(38, 38), c.at38, 2) << c.name;
    }
}

TEST(ImageBrush, DegenerateViewboxOrViewportPaintsNothing) {
    for (auto [viewbox, viewport] : {std::pair{Rect{0, 0, 0, 2}, Rect{0, 0, 10, 10}},
                                     {Rect{0, 0, 2, 2}, Rect{0, 0, 10, 0}},
                                     {Rect{0, 0, 2, 2}, Rect{0, 0, -10, 10}}}) {
        for (TileMode mode : {TileMode::None, TileMode::Tile}) {
            ImageBrush brush;
            brush.imageSource = Quadrants();
            brush.viewbox = viewbox;
            brush.viewport = viewport;
            brush.tileMode = mode;
            TestSurface surface(10, 10);
            surface.Paint(brush, {0, 0, 10, 10});
            EXPECT_EQ(surface.At(5, 5), Clear);
        }
    }
}

// A visual whose left unit square is red and right one blue, drawn by a
// stand-in for the element painter.
void DrawTwoSquares(cairo_t* cr, const Element&) {
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, 1, 1);
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_fill(cr);
    cairo_rectangle(cr, 1, 0, 1, 1);
    cairo_set_source_rgb(cr, 0, 0, 1);
    cairo_fill(cr);
    cairo_restore(cr);
}

TEST(VisualBrush, IsTiledAtDeviceResolution) {
    VisualBrush brush;
    brush.visual = std::make_shared<const Element>(Element{Canvas{}});
    brush.viewbox = {0, 0, 2, 1};
    brush.viewport = {0, 0, 20, 10};
    brush.tileMode = TileMode::Tile;
    RenderContext context = MakeContext();
    context.drawElement = DrawTwoSquares;
    TestSurface surface(160, 40, 4);  // 4 device pixels a unit
    surface.Paint(brush, {0, 0, 40, 10}, context);
    // The edge between the squares at x = 10 units is sharp on the device:
    // the tile was drawn at 4 pixels a unit, not scaled up from 1.
    EXPECT_PRED3(Near, surface.At(39, 20), Red, 2);
    EXPECT_PRED3(Near, surface.At(40, 20), Blue, 2);
    EXPECT_PRED3(Near, surface.At(81, 20), Red, 2);
    EXPECT_PRED3(Near, surface.At(121, 20), Blue, 2);
}

TEST(VisualBrush, RelativeViewboxRefersToWhatTheVisualDraws) {
    VisualBrush brush;
    brush.visual = std::make_shared<const Element>(Element{Canvas{}});
    brush.viewboxUnits = MappingMode::RelativeToBoundingBox;
    brush.viewbox = {0.5, 0, 0.5, 1};  // the right half of the two squares: blue
    brush.viewport = {0, 0, 10, 10};
    RenderContext context = MakeContext();
    context.drawElement = DrawTwoSquares;
    TestSurface surface(10, 10);
    surface.Paint(brush, {0, 0, 10, 10}, context);
    EXPECT_PRED3(Near, surface.At(0, 0), Blue, 2);
    EXPECT_PRED3(Near, surface.At(9, 9), Blue, 2);
}

TEST(VisualBrush, NestedBrushesDrawThroughThePainter) {
    // The outer visual is filled with an inner visual brush that tiles the
    // two squares; the painter stand-in recurses into PaintBrush for it.
    auto inner = std::make_shared<Brush>(VisualBrush{});
    auto& innerBrush = std::get<VisualBrush>(*inner);
    innerBrush.visual = std::make_shared<const Element>(Element{Canvas{}});
    innerBrush.viewbox = {0, 0, 2, 1};
    innerBrush.viewport = {0, 0, 2, 1};
    innerBrush.tileMode = TileMode::FlipX;
    const auto outerVisual = std::make_shared<const Element>(Element{Path{}});

    RenderContext context = MakeContext();
    context.drawElement = [&](cairo_t* cr, const Element& element) {
        if (&element == innerBrush.visual.get()) return DrawTwoSquares(cr, element);
        cairo_save(cr);
        cairo_rectangle(cr, 0, 0, 8, 1);
        cairo_clip(cr);
        PaintBrush(cr, *inner, {0, 0, 8, 1}, context);
        cairo_restore(cr);
    };
    VisualBrush outer;
    outer.visual = outerVisual;
    outer.viewbox = {0, 0, 8, 1};
    outer.viewport = {0, 0, 80, 10};
    TestSurface surface(80, 10);
    surface.Paint(outer, {0, 0, 80, 10}, context);
    // Inner tiles of 2 units (20 pixels here), mirrored every other one.
    EXPECT_PRED3(Near, surface.At(5, 5), Red, 2);
    EXPECT_PRED3(Near, surface.At(15, 5), Blue, 2);
    EXPECT_PRED3(Near, surface.At(25, 5), Blue, 2);
    EXPECT_PRED3(Near, surface.At(35, 5), Red, 2);
}

TEST(VisualBrush, OpacityAppliesToTheVisualAsAWhole) {
    VisualBrush brush;
    brush.visual = std::make_shared<const Element>(Element{Canvas{}});
    brush.viewbox = {0, 0, 1, 1};
    brush.viewport = {0, 0, 10, 10};
    brush.opacity = 0.5;
    RenderContext context = MakeContext();
    // Two overlapping opaque squares: as a group they show as one.
    context.drawElement = [](cairo_t* cr, const Element&) {
        cairo_set_source_rgb(cr, 0, 0, 1);
        cairo_paint(cr);
        cairo_set_source_rgb(cr, 0, 0, 1);
        cairo_paint(cr);
    };
    TestSurface surface(10, 10);
    surface.Paint(brush, {0, 0, 10, 10}, context);
    EXPECT_PRED3(Near, surface.At(5, 5), (Rgba{0, 0, 255, 128}), 2);
}

}  // namespace
}  // namespace Brindle::Testing
