// Solid colours, linear and radial gradients painted by PaintBrush.

#include <gtest/gtest.h>

#include <cmath>

#include "raster/fixtures/BrushFixtures.h"
#include "raster/brushes/BrushPaint.h"
#include "raster/brushes/Gradients.h"

namespace Brindle::Testing {
namespace {

using namespace Runtime::Xpsom;
using Runtime::Raster::DeviceColor;
using Runtime::Raster::GradientRamp;
using Runtime::Raster::MostGradientStops;
using Runtime::Raster::ToDeviceColor;

// Red at offset 0 to blue at offset 1, straight sRGB interpolation.
Rgba RedToBlue(double t) {
    const int blue = static_cast<int>(std::lround(255 * t));
    return {255 - blue, 0, blue, 255};
}

std::vector<GradientStop> RedBlueStops() { return {{Srgb(Red), 0}, {Srgb(Blue), 1}}; }

TEST(ColorConversion, ScRgbGoesThroughTheSrgbCurveAndIsClampedAfterwards) {
    const DeviceColor c = ToDeviceColor(ScRgb(0.5f, 2.0f, -1.0f, 1.5f));
    EXPECT_NEAR(c.red, 0.7354, 1e-3);
    EXPECT_DOUBLE_EQ(c.green, 1);
    EXPECT_DOUBLE_EQ(c.blue, 0);
    EXPECT_DOUBLE_EQ(c.alpha, 1);
    const DeviceColor s = ToDeviceColor(Srgb({128, 0, 255, 255}));
    EXPECT_NEAR(s.red, 128 / 255.0, 1e-6);
}

TEST(SolidColorBrush, OpacityScalesTheColoursAlpha) {
    TestSurface surface(4, 4);
    surface.Paint(SolidColorBrush{Srgb({0, 255, 0, 128}), 0.5}, {0, 0, 4, 4});
    EXPECT_PRED3(Near, surface.At(2, 2), (Rgba{0, 255, 0, 64}), 2);
}

struct SpreadCase {
    SpreadMethod spread;
    double beyondEnd;  // where the pixel at x = 35 falls on the gradient once spread: t = 1.275
};

class LinearSpread : public testing::TestWithParam<SpreadCase> {};

// The gradient runs from x = 10 to x = 30; pixel 35's centre is at t = 1.275
// and pixel 4's at t = -0.275.
TEST_P(LinearSpread, FillsBeyondTheEndsBySpreadMethod) {
    LinearGradientBrush brush;
    brush.gradientStops = RedBlueStops();
    brush.spreadMethod = GetParam().spread;
    brush.startPoint = {10, 0};
    brush.endPoint = {30, 0};
    TestSurface surface(40, 2);
    surface.Paint(brush, {0, 0, 40, 2});
    EXPECT_PRED3(Near, surface.At(20, 1), RedToBlue(0.525), 3);
    EXPECT_PRED3(Near, surface.At(35, 1), RedToBlue(GetParam().beyondEnd), 3);
}

INSTANTIATE_TEST_SUITE_P(EachMethod, LinearSpread,
                         testing::Values(SpreadCase{SpreadMethod::Pad, 1.0}, SpreadCase{SpreadMethod::Reflect, 0.725},
                                         SpreadCase{SpreadMethod::Repeat, 0.275}));

TEST(LinearGradientBrush, StopsAreSortedAndCutToTheVisibleRange) {
    LinearGradientBrush brush;
    // Written out of order, one stop before 0: at offset 0 the gradient is
    // half way between red (-1) and blue (1).
    brush.gradientStops = {{Srgb(Blue), 1}, {Srgb(Red), -1}};
    brush.startPoint = {0, 0};
    brush.endPoint = {40, 0};
    TestSurface surface(40, 1);
    surface.Paint(brush, {0, 0, 40, 1});
    EXPECT_PRED3(Near, surface.At(0, 0), RedToBlue(0.5 + 0.5 * 0.5 / 40), 3);
    EXPECT_PRED3(Near, surface.At(39, 0), RedToBlue(1 - 0.25 / 40), 3);
}

TEST(LinearGradientBrush, RelativeUnitsMapTheUnitSquareOntoTheBounds) {
    LinearGradientBrush brush;
    brush.gradientStops = RedBlueStops();
    brush.mappingMode = MappingMode::RelativeToBoundingBox;
    brush.startPoint = {0, 0};
    brush.endPoint = {1, 0};
    TestSurface surface(60, 1);
    surface.Paint(brush, {20, 0, 40, 1});
    EXPECT_PRED3(Near, surface.At(10, 0), Red, 2);
    EXPECT_PRED3(Near, surface.At(40, 0), RedToBlue(20.5 / 40), 3);
}

TEST(LinearGradientBrush, TransformAndOpacityApply) {
    LinearGradientBrush brush;
    brush.gradientStops = RedBlueStops();
    brush.startPoint = {0, 0};
    brush.endPoint = {10, 0};
    brush.transform = Matrix{2, 0, 0, 1, 20, 0};  // the gradient now runs from x = 20 to 40
    brush.opacity = 0.5;
    TestSurface surface(50, 1);
    surface.Paint(brush, {0, 0, 50, 1});
    EXPECT_PRED3(Near, surface.At(19, 0), (Rgba{255, 0, 0, 128}), 2);
    EXPECT_PRED3(Near, surface.At(30, 0), (Rgba{RedToBlue(10.5 / 20).red, 0, RedToBlue(10.5 / 20).blue, 128}), 3);
    EXPECT_PRED3(Near, surface.At(45, 0), (Rgba{0, 0, 255, 128}), 2);
}

TEST(LinearGradientBrush, ScRgbInterpolationMixesInLinearLight) {
    LinearGradientBrush brush;
    brush.gradientStops = {{Srgb({0, 0, 0, 255}), 0}, {Srgb(White), 1}};
    brush.startPoint = {0, 0};
    brush.endPoint = {100, 0};
    TestSurface srgb(100, 1);
    srgb.Paint(brush, {0, 0, 100, 1});
    brush.colorInterpolationMode = ColorInterpolationMode::ScRgbLinearInterpolation;
    TestSurface linear(100, 1);
    linear.Paint(brush, {0, 0, 100, 1});
    // Half way, sRGB mixing gives 50% grey; linear light gives the sRGB
    // value of linear 0.5, which is 188.
    EXPECT_NEAR(srgb.At(50, 0).red, 129, 2);
    EXPECT_NEAR(linear.At(50, 0).red, 188, 2);
    EXPECT_NEAR(linear.At(99, 0).red, 255, 2);
}

TEST(RadialGradientBrush, RadiiMakeAnEllipse) {
    RadialGradientBrush brush;
    brush.gradientStops = RedBlueStops();
    brush.center = brush.gradientOrigin = {50, 50};
    brush.radiusX = 40;
    brush.radiusY = 20;
    TestSurface surface(100, 100);
    surface.Paint(brush, {0, 0, 100, 100});
    // Half way out along each axis the colour is the same.
    const Rgba alongX = surface.At(70, 50);
    const Rgba alongY = surface.At(50, 60);
    EXPECT_PRED3(Near, alongX, RedToBlue(0.5), 6);
    EXPECT_PRED3(Near, alongY, RedToBlue(0.5), 6);
    EXPECT_PRED3(Near, surface.At(50, 75), Blue, 2);  // past the ellipse along y, inside its x radius
    EXPECT_PRED3(Near, surface.At(50, 50), RedToBlue(0.028), 3);
}

TEST(RadialGradientBrush, OriginOutsideTheEllipseStillCoversEverything) {
    RadialGradientBrush brush;
    brush.gradientStops = RedBlueStops();
    brush.center = {50, 50};
    brush.gradientOrigin = {150, 50};  // far right of an ellipse of radius 40
    brush.radiusX = brush.radiusY = 40;
    TestSurface surface(100, 100);
    surface.Paint(brush, {0, 0, 100, 100});
    for (auto [x, y] : {std::pair{5, 50}, {50, 5}, {50, 95}, {20, 20}, {80, 50}, {50, 50}})
        EXPECT_EQ(surface.At(x, y).alpha, 255) << "at " << x << ", " << y;
    EXPECT_PRED3(Near, surface.At(5, 50), Blue, 2);  // beyond the ellipse on the far side
}

// A radius of a billionth of a unit is far below a device pixel: padded,
// the gradient shows its last stop everywhere; repeated, its ramp's mean.
TEST(RadialGradientBrush, ARadiusFarBelowAPixelShowsWhatItsRampTendsTo) {
    for (SpreadMethod spread : {SpreadMethod::Pad, SpreadMethod::Repeat}) {
        RadialGradientBrush brush;
        brush.gradientStops = RedBlueStops();
        brush.spreadMethod = spread;
        brush.center = brush.gradientOrigin = {20, 20};
        brush.radiusX = brush.radiusY = 1e-9 * 1.5;
        TestSurface surface(40, 40);
        surface.Paint(brush, {0, 0, 40, 40});
        const Rgba expected = spread == SpreadMethod::Pad ? Blue : Rgba{128, 0, 128, 255};
        for (auto [x, y] : {std::pair{20, 20}, {0, 0}, {39, 10}})
            EXPECT_PRED3(Near, surface.At(x, y), expected, 3) << "spread " << int(spread) << " at " << x << ", " << y;
    }
}

TEST(RadialGradientBrush, RelativeUnitsAndSpreadApply) {
    RadialGradientBrush brush;
    brush.gradientStops = RedBlueStops();
    brush.mappingMode = MappingMode::RelativeToBoundingBox;
    brush.spreadMethod = SpreadMethod::Repeat;
    brush.center = brush.gradientOrigin = {0.5, 0.5};
    brush.radiusX = brush.radiusY = 0.25;  // 10 pixels in a 40 x 40 box
    TestSurface surface(40, 40);
    surface.Paint(brush, {0, 0, 40, 40});
    // 15.5 pixels from the centre: 1.55 radii, repeated to 0.55.
    EXPECT_PRED3(Near, surface.At(35, 20), RedToBlue(0.55), 8);
}

// 20,000 stops written along a ramp: `colour(t)` at offset t, in order.
template <class Colour>
std::vector<GradientStop> ManyStops(Colour colour) {
    std::vector<GradientStop> stops;
    for (int i = 0; i < 20000; ++i) stops.push_back({colour(i / 19999.0), i / 19999.0});
    return stops;
}

Color Grey(double t) {
    const int level = static_cast<int>(std::lround(255 * t));
    return Srgb({level, level, level, 255});
}

// cairo's cost per pixel grows with a gradient's stops; past
// MostGradientStops they are resampled, and what is painted stays within
// rounding of what the stops say: a smooth ramp as its two ends would paint
// it, a sharp step kept sharp where it was written, in sRGB and in linear
// light (where stops this close make the same ramp).
TEST(GradientBrush, ManyStopsAreResampledToAFewHundredThatPaintTheSame) {
    struct Case {
        const char* name;
        std::vector<GradientStop> many;
        std::vector<GradientStop> few;  // the same gradient in a few stops, in sRGB
        ColorInterpolationMode mode = ColorInterpolationMode::SRgbLinearInterpolation;  // of the many
    };
    const Case cases[] = {
        {"grey ramp", ManyStops(Grey), {{Grey(0), 0}, {Grey(1), 1}}},
        {"red, then a step to blue at 0.5",
         ManyStops([](double t) { return t < 0.5 ? Srgb({static_cast<int>(std::lround(510 * t)), 0, 0, 255}) : Srgb(Blue); }),
         {{Grey(0), 0}, {Srgb({255, 0, 0, 255}), 0.5}, {Srgb(Blue), 0.5}, {Srgb(Blue), 1}}},
        {"grey ramp in linear light", ManyStops(Grey), {{Grey(0), 0}, {Grey(1), 1}},
         ColorInterpolationMode::ScRgbLinearInterpolation},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinearGradientBrush brush;
        brush.startPoint = {0, 0};
        brush.endPoint = {400, 0};
        brush.colorInterpolationMode = c.mode;
        brush.gradientStops = c.many;
        EXPECT_LE(GradientRamp(brush).size(), MostGradientStops);
        TestSurface many(400, 1);
        many.Paint(brush, {0, 0, 400, 1});
        brush.gradientStops = c.few;
        brush.colorInterpolationMode = ColorInterpolationMode::SRgbLinearInterpolation;
        TestSurface few(400, 1);
        few.Paint(brush, {0, 0, 400, 1});
        int worst = 0;
        for (int x = 0; x < 400; ++x) {
            const Rgba a = many.At(x, 0), b = few.At(x, 0);
            worst = std::max({worst, std::abs(a.red - b.red), std::abs(a.green - b.green), std::abs(a.blue - b.blue)});
        }
        // The written ramp of the step case moves in whole levels.
        EXPECT_LE(worst, 2);
    }
}

TEST(GradientBrush, WithoutStopsPaintsNothing) {
    LinearGradientBrush brush;
    brush.startPoint = {0, 0};
    brush.endPoint = {10, 0};
    TestSurface surface(10, 1);
    surface.Paint(brush, {0, 0, 10, 1});
    EXPECT_EQ(surface.At(5, 0), Clear);
}

}  // namespace
}  // namespace Brindle::Testing
