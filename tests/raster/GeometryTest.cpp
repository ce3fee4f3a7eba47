// Path geometry as drawn: fill rules, figures with their own IsClosed and
// IsFilled, segments left out of the stroke, and elliptical arcs.

#include <gtest/gtest.h>

#include "support/PageBuilders.h"

namespace Brindle::Testing {
namespace {

TEST(RasterGeometry, FillRuleDecidesWhetherANestedFigureOfTheSameWindingIsAHole) {
    for (const auto rule : {Xps::FillRule::EvenOdd, Xps::FillRule::NonZero}) {
        const auto squares = Geometry({Figure({10, 10}, {{90, 10}, {90, 90}, {10, 90}}, true),
                                       Figure({30, 30}, {{70, 30}, {70, 70}, {30, 70}}, true)},
                                      rule);
        const Drawn drawn = Draw({Element(Filled(squares, Solid(0xFFFF0000)))});
        ASSERT_EQ(drawn.status, S_OK);
        EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 20, 50, red, 0));
        EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 50, 50, rule == Xps::FillRule::EvenOdd ? white : red, 0));
    }
}

// Each figure keeps its own IsClosed and IsFilled: an open figure is still
// filled (closed by the fill), but its closing side is not stroked; a
// figure with IsFilled false is only stroked.
TEST(RasterGeometry, FiguresKeepTheirOwnClosedAndFilledFlags) {
    const auto open = Figure({10, 10}, {{40, 10}, {40, 40}}, false);
    const auto closed = Figure({60, 10}, {{90, 10}, {90, 40}}, true);
    const auto unfilled = Figure({10, 60}, {{40, 60}, {40, 90}}, true, false);
    Xps::Path path = Stroked(Geometry({open, closed, unfilled}), Solid(0xFF000000), 2);
    path.fill = Solid(0xFFFF0000);
    const Drawn drawn = Draw({Element(std::move(path))});
    ASSERT_EQ(drawn.status, S_OK);
    // Inside each triangle, away from its sides.
    EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 34, 15, red, 0));
    EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 84, 15, red, 0));
    EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 34, 65, white, 0));
    // On the closing diagonal (x == y relative to the start): the open
    // figure's fill edge, with no stroke.
    EXPECT_GT(PixelAt(drawn.bitmap.Get(), 25, 25).green, 100);
    EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 75, 25, black, 30));
    EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 25, 75, black, 30));
}

TEST(RasterGeometry, SegmentsThatAreNotStrokedStayInTheFillAndLeaveTheStroke) {
    Xps::PathFigure figure;
    figure.startPoint = {20, 20};
    figure.isClosed = true;
    figure.segments = {Xps::PolyLineSegment{{{80, 20}}, true}, Xps::PolyLineSegment{{{80, 80}}, false},
                       Xps::PolyLineSegment{{{20, 80}}, true}};
    Xps::Path path = Stroked(Geometry({figure}), Solid(0xFF000000), 4);
    path.fill = Solid(0xFFFF0000);
    const Drawn drawn = Draw({Element(std::move(path))});
    ASSERT_EQ(drawn.status, S_OK);
    EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 50, 20, black, 0));  // stroked top
    EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 79, 50, red, 0));    // unstroked right side: only the fill's edge
    EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 80, 50, white, 0));
    EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 50, 79, black, 0));  // stroked bottom
    EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 20, 50, black, 0));  // the closing side is stroked
    EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 50, 50, red, 0));
}

Xps::GeometryPtr Arc(Xps::Point from, Xps::Point to, double radius, bool large, Xps::SweepDirection sweep) {
    Xps::PathFigure figure;
    figure.startPoint = from;
    figure.segments.push_back(Xps::ArcSegment{to, {radius, radius}, 0, large, sweep, true});
    return Geometry({figure});
}

// From (30, 50) to (70, 50) with radius 25, the four arcs have their
// centres 15 above or below the chord and reach farthest at x = 50.
TEST(RasterGeometry, ArcsFollowTheirLargeArcAndSweepFlags) {
    using enum Xps::SweepDirection;
    struct Case {
        bool large;
        Xps::SweepDirection sweep;
        int extremeY;  // where the arc crosses x = 50
    } cases[] = {{false, Clockwise, 40}, {true, Clockwise, 10}, {false, Counterclockwise, 60},
                 {true, Counterclockwise, 90}};
    for (const Case& c : cases) {
        const Drawn drawn = Draw({Element(Stroked(Arc({30, 50}, {70, 50}, 25, c.large, c.sweep), Solid(0xFF000000), 4))});
        ASSERT_EQ(drawn.status, S_OK);
        for (const Case& other : cases)
            EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 50, other.extremeY, other.extremeY == c.extremeY ? black : white, 8))
                << "large " << c.large << ", clockwise " << (c.sweep == Clockwise);
    }
}

TEST(RasterGeometry, ArcRadiiTooSmallGrowToReachTheEndAndAZeroRadiusIsAStraightLine) {
    // Radius 5 for a chord of 40: a half circle of radius 20 above the chord.
    Drawn drawn = Draw({Element(Stroked(Arc({30, 50}, {70, 50}, 5, false, Xps::SweepDirection::Clockwise),
                                        Solid(0xFF000000), 4))});
    ASSERT_EQ(drawn.status, S_OK);
    EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 50, 30, black, 8));
    EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 50, 50, white, 0));
    drawn = Draw({Element(Stroked(Arc({30, 50}, {70, 50}, 0, true, Xps::SweepDirection::Clockwise),
                                  Solid(0xFF000000), 4))});
    ASSERT_EQ(drawn.status, S_OK);
    EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 50, 50, black, 0));
    EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 50, 40, white, 0));
}

}  // namespace
}  // namespace Brindle::Testing
