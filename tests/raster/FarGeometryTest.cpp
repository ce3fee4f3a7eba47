// Geometry that reaches millions of device pixels off the page: cairo holds
// device coordinates in 24.8 fixed point, which wraps past about 8.4
// million pixels, so such geometry is cut to what can show before cairo
// sees it. At the tests' 96 dpi a unit is a pixel.

#include <gtest/gtest.h>

#include "support/PageBuilders.h"

namespace Brindle::Testing {
namespace {

constexpr double far = 3e7;  // units, and device pixels

Xps::Path Line(Xps::Point from, Xps::Point to, double thickness, std::vector<double> dashes = {}) {
    Xps::Path line = Stroked(Geometry({Figure(from, {to}, false)}), Solid(0xFF000000), thickness);
    line.strokeDashArray = std::move(dashes);
    return line;
}

struct FarCase {
    const char* name;
    std::vector<Xps::Element> elements;
    std::vector<std::tuple<int, int, Rgb>> probes;
};

std::vector<FarCase> Cases() {
    std::vector<FarCase> cases;
    cases.push_back({"a rectangle over the page to far beyond it",
                     {Element(Filled(Rectangle(0, 0, far, far), Solid(0xFFFF0000)))},
                     {{50, 50, red}, {99, 99, red}, {1, 1, red}}});
    // Sides of slope 1/10 from (10, 50): 4 px either side of the axis at x = 50.
    cases.push_back({"a far wedge",
                     {Element(Filled(Geometry({Figure({10, 50}, {{far, 50 - far / 10}, {far, 50 + far / 10}}, true)}),
                                     Solid(0xFFFF0000)))},
                     {{50, 50, red}, {50, 56, white}, {50, 44, white}, {90, 56, red}}});
    cases.push_back({"a line to far beyond the page",
                     {Element(Line({10, 10}, {far, far}, 4))},
                     {{50, 50, black}, {90, 90, black}, {50, 60, white}}});
    cases.push_back({"a wide line from far before to far beyond the page",
                     {Element(Line({-far, 50}, {far, 50}, 40))},
                     {{0, 50, black}, {50, 35, black}, {99, 65, black}, {50, 75, white}}});
    // 8 on, 4 off from x = 0, as on a line of the page's own size.
    cases.push_back({"a dashed line to far beyond the page",
                     {Element(Line({0, 50}, {far, 50}, 4, {2, 1}))},
                     {{4, 50, black}, {10, 50, white}, {14, 50, black}, {94, 50, white}, {98, 50, black}}});
    Xps::Path translucent = Filled(Rectangle(0, 0, far, far), Solid(0xFFFF0000));
    translucent.opacity = 0.5;
    cases.push_back({"a translucent rectangle over the page to far beyond it", {Element(std::move(translucent))},
                     {{50, 50, {255, 128, 128}}, {1, 98, {255, 128, 128}}}});
    Xps::Path translucentLine = Line({10, 10}, {far, far}, 4);
    translucentLine.opacity = 0.5;
    cases.push_back({"a translucent line to far beyond the page", {Element(std::move(translucentLine))},
                     {{50, 50, {128, 128, 128}}, {50, 60, white}}});
    Xps::Canvas clipped;
    clipped.clip = Rectangle(0, 0, far, far);
    clipped.children.push_back(Element(Filled(Rectangle(20, 20, 60, 60), Solid(0xFFFF0000))));
    cases.push_back({"a clip over the page to far beyond it", {Element(std::move(clipped))},
                     {{50, 50, red}, {10, 10, white}}});
    return cases;
}

TEST(FarGeometry, DrawsThePartThatShows) {
    for (FarCase& c : Cases()) {
        const Drawn drawn = Draw(std::move(c.elements));
        ASSERT_EQ(drawn.status, S_OK) << c.name;
        for (const auto& [x, y, colour] : c.probes)
            EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), x, y, colour, 30)) << c.name << " at " << x << ", " << y;
    }
}

}  // namespace
}  // namespace Brindle::Testing
