// Strokes: caps at each end, dashes with their caps and dots, miter joins
// clipped at the limit, and the minimal line width.

#include <gtest/gtest.h>

#include "support/PageBuilders.h"

namespace Brindle::Testing {
namespace {

using Xps::LineCap;

Xps::Path Line(Xps::Point from, Xps::Point to, double thickness) {
    return Stroked(Geometry({Figure(from, {to}, false)}), Solid(0xFF000000), thickness);
}

// A line from (30, 50) to (70, 50), 20 thick: the caps reach 10 beyond
// each end. Three probes beyond the end tell the cap kinds apart: on the
// axis just past the end, nearer a corner, and in the corner itself. The
// probes beyond the start are their mirror images.
TEST(RasterStroke, StartAndEndCapsAreDrawnEachOfItsOwnKind) {
    struct Probe {
        bool flat, square, round, triangle;  // whether the probe is covered for each kind
    };
    const Probe axis{false, true, true, true}, near{false, true, true, false}, corner{false, true, false, false};
    const auto covered = [](const Probe& probe, LineCap cap) {
        switch (cap) {
        case LineCap::Flat: return probe.flat;
        case LineCap::Square: return probe.square;
        case LineCap::Round: return probe.round;
        case LineCap::Triangle: return probe.triangle;
        }
        return false;
    };
    const std::pair<LineCap, LineCap> cases[] = {
        {LineCap::Flat, LineCap::Square}, {LineCap::Round, LineCap::Triangle},
        {LineCap::Triangle, LineCap::Flat}, {LineCap::Square, LineCap::Round}};
    for (const auto& [start, end] : cases) {
        Xps::Path line = Line({30, 50}, {70, 50}, 20);
        line.strokeStartLineCap = start;
        line.strokeEndLineCap = end;
        line.strokeDashCap = LineCap::Round;  // not used without dashes
        const Drawn drawn = Draw({Element(std::move(line))});
        ASSERT_EQ(drawn.status, S_OK);
        const auto expect = [&](int x, int y, bool on) {
            EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), x, y, on ? black : white, 20))
                << "caps " << int(start) << ", " << int(end);
        };
        expect(73, 50, covered(axis, end));
        expect(76, 56, covered(near, end));
        expect(78, 58, covered(corner, end));
        expect(26, 50, covered(axis, start));
        expect(23, 43, covered(near, start));
        expect(21, 41, covered(corner, start));
        expect(50, 50, true);
    }
}

// A line from (10, 50) to (90, 50), 4 thick: dash lengths are multiples of
// the thickness.
TEST(RasterStroke, DashesFollowThePatternAndZeroLengthDashesShowAsDots) {
    struct Case {
        std::vector<double> dashes;
        double offset;
        LineCap dashCap;
        std::vector<std::pair<int, bool>> probes;  // x on the line, covered
    } cases[] = {
        // 8 on, 4 off.
        {{2, 1}, 0, LineCap::Flat, {{14, true}, {19, false}, {21, false}, {24, true}}},
        // An odd count repeats: 4 on, 4 off.
        {{1}, 0, LineCap::Flat, {{12, true}, {16, false}, {20, true}}},
        // The offset moves the pattern back by 4 units.
        {{1, 1}, 1, LineCap::Flat, {{12, false}, {16, true}}},
        // Dots every 8 units from x = 10: at 50 and 58, none between.
        {{0, 2}, 0, LineCap::Round, {{50, true}, {54, false}, {57, true}}},
        {{0, 2}, 0, LineCap::Square, {{50, true}, {54, false}}},
        {{0, 2}, 0, LineCap::Flat, {{50, false}, {49, false}}},
    };
    for (const Case& c : cases) {
        Xps::Path line = Line({10, 50}, {90, 50}, 4);
        line.strokeDashArray = c.dashes;
        line.strokeDashOffset = c.offset;
        line.strokeDashCap = c.dashCap;
        const Drawn drawn = Draw({Element(std::move(line))});
        ASSERT_EQ(drawn.status, S_OK);
        for (const auto& [x, on] : c.probes)
            EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), x, 49, on ? black : white, 30))
                << "dashes " << c.dashes.size() << " first " << c.dashes[0] << ", offset " << c.offset << ", cap "
                << int(c.dashCap);
    }
}

// A square of side 60 and perimeter 240, 10 thick, with dashes of 20 and
// gaps of 10 moved back by 10: a dash runs over the start corner, the
// last 10 of the closing side and the first 10 of the top. As one dash it
// has a miter join at the corner; as two dashes with flat ends the corner's
// outer square would stay empty.
TEST(RasterStroke, ADashOverTheStartOfAClosedFigureIsOneDashJoinedThere) {
    Xps::Path square = Stroked(Rectangle(20, 20, 60, 60), Solid(0xFF000000), 10);
    square.strokeDashArray = {2, 1};
    square.strokeDashOffset = 1;
    const Drawn drawn = Draw({Element(std::move(square))});
    ASSERT_EQ(drawn.status, S_OK);
    EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 16, 16, black, 0));  // the start corner's outer square
    EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 35, 20, white, 0));  // the first gap, 10 to 20 along the top
    EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 20, 35, white, 0));  // the last gap, on the closing side
}

// A V from (10, 95) up to (50, 35) and down to (90, 95), 20 thick, drawn at
// four pixels per unit. The miter's tip is 18.03 units above the vertex,
// (y 16.97); a limit of 1.5 cuts it 15 above (y 20); a bevel ends 5.55
// above (y 29.45).
TEST(RasterStroke, AMiterBeyondItsLimitIsClippedAtTheLimitNotBevelled) {
    struct Case {
        Xps::LineJoin join;
        double limit;
        bool at18, at22;  // covered at x = 50 and these heights
    } cases[] = {
        {Xps::LineJoin::Miter, 2, true, true},
        {Xps::LineJoin::Miter, 1.5, false, true},
        {Xps::LineJoin::Bevel, 10, false, false},
    };
    for (const Case& c : cases) {
        Xps::Path v = Stroked(Geometry({Figure({10, 95}, {{50, 35}, {90, 95}}, false)}), Solid(0xFF000000), 20);
        v.strokeLineJoin = c.join;
        v.strokeMiterLimit = c.limit;
        const Drawn drawn = Draw({Element(std::move(v))}, {.dpi = 384, .width = 400, .height = 400});
        ASSERT_EQ(drawn.status, S_OK);
        EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 200, 18 * 4 + 2, c.at18 ? black : white, 20)) << c.limit;
        EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 200, 22 * 4, c.at22 ? black : white, 20)) << c.limit;
        EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 200, 40 * 4, black, 0));
    }
}

// Lines thinner than the minimal width are drawn that wide. Aliased they
// are drawn whole; antialiased they keep the ink of their true width, so that
// fine rules and grids on a page reduced to fit keep their tone.
TEST(RasterStroke, NoStrokeIsThinnerThanTheMinimalLineWidthAndZeroThicknessDrawsNothing) {
    // A hairline along the middle of row 50.
    const auto hairline = [](double thickness, Xps::BrushPtr brush = Solid(0xFF000000)) {
        return Element(Stroked(Geometry({Figure({10, 50.5}, {{90, 50.5}}, false)}), std::move(brush), thickness));
    };
    // How much darker than white column x is over rows first to last, in
    // pixels of full black.
    const auto ink = [](const Drawn& drawn, int x, int first, int last) {
        double sum = 0;
        for (int y = first; y <= last; ++y) sum += (255.0 - PixelAt(drawn.bitmap.Get(), x, y).red) / 255.0;
        return sum;
    };
    Drawn drawn = Draw({hairline(0.1)});
    ASSERT_EQ(drawn.status, S_OK);
    EXPECT_GT(PixelAt(drawn.bitmap.Get(), 50, 50).red, 200);
    EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 50, 49, white, 0));

    drawn = Draw({hairline(0.1)}, {.minimalLineWidth = 3, .mode = XPSRAS_RENDERING_MODE_ALIASED});
    ASSERT_EQ(drawn.status, S_OK);
    for (const int y : {49, 50, 51}) EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 50, y, black, 0)) << y;
    EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 50, 52, white, 0));

    // Antialiased: three rows, a quarter-unit line's ink between them.
    drawn = Draw({hairline(0.25)}, {.minimalLineWidth = 3});
    ASSERT_EQ(drawn.status, S_OK);
    for (const int y : {49, 50, 51}) EXPECT_NEAR(PixelAt(drawn.bitmap.Get(), 50, y).red, 255 * (1 - 0.25 / 3), 2) << y;
    EXPECT_NEAR(ink(drawn, 50, 45, 55), 0.25, 0.02);
    EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 50, 52, white, 0));

    // The same for a line painted with a brush other than a solid colour.
    auto gradient = std::make_shared<Xps::Brush>(Xps::LinearGradientBrush{});
    auto& stops = std::get<Xps::LinearGradientBrush>(*gradient);
    stops.gradientStops = {{Argb(0xFF000000), 0}, {Argb(0xFF000000), 1}};
    stops.endPoint = {100, 0};
    drawn = Draw({hairline(0.25, gradient)}, {.minimalLineWidth = 3});
    ASSERT_EQ(drawn.status, S_OK);
    EXPECT_NEAR(ink(drawn, 50, 45, 55), 0.25, 0.02);
    EXPECT_NE(PixelAt(drawn.bitmap.Get(), 50, 49).red, 255);

    // The minimum holds in device pixels: at 4 pixels per unit, 3 pixels
    // are 0.75 units.
    drawn = Draw({hairline(0.1)}, {.dpi = 384, .width = 400, .height = 400, .minimalLineWidth = 3,
                                   .mode = XPSRAS_RENDERING_MODE_ALIASED});
    ASSERT_EQ(drawn.status, S_OK);
    EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 200, 201, black, 0));
    EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 200, 204, white, 0));
    drawn = Draw({hairline(0.1)}, {.dpi = 384, .width = 400, .height = 400, .minimalLineWidth = 3});
    ASSERT_EQ(drawn.status, S_OK);
    EXPECT_NEAR(ink(drawn, 200, 195, 208), 0.4, 0.03);

    drawn = Draw({hairline(0)}, {.minimalLineWidth = 3});
    ASSERT_EQ(drawn.status, S_OK);
    EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 50, 50, white, 0));
}

// Values no document needs, but one may hold: they must neither hang nor
// exhaust memory, and the page still comes out.
TEST(RasterStroke, AbsurdWidthsAndDashPatternsStillDrawThePage) {
    Xps::Path wide = Line({10, 50}, {90, 50}, 1e300);
    wide.strokeStartLineCap = LineCap::Round;
    wide.strokeEndLineCap = LineCap::Triangle;
    wide.strokeLineJoin = Xps::LineJoin::Round;
    Drawn drawn = Draw({Element(std::move(wide))});
    ASSERT_EQ(drawn.status, S_OK);
    EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 5, 5, black, 0));

    // A pattern finer than floating point can step along the line: solid.
    Xps::Path fine = Line({10, 50}, {90, 50}, 4);
    fine.strokeDashArray = {1e-300, 1e-300};
    fine.strokeDashCap = LineCap::Round;
    drawn = Draw({Element(std::move(fine))});
    ASSERT_EQ(drawn.status, S_OK);
    EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 50, 49, black, 0));
}

}  // namespace
}  // namespace Brindle::Testing
