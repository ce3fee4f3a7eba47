#pragma once
// Small page trees built in code for the rasterizer's tests, and reading
// back the pixels it draws. Lengths are in page units (1/96 inch): at
// 96 dpi one unit is one pixel, and pixel (i, j) covers [i, i + 1) x
// [j, j + 1).

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ComPtr.h"
#include "platform/Rasterization.h"
#include "runtime/xpsom/Elements.h"

namespace Brindle::Testing {

namespace Xps = Runtime::Xpsom;

// A colour written as #AARRGGBB.
Xps::Color Argb(std::uint32_t argb);
Xps::BrushPtr Solid(std::uint32_t argb, double opacity = 1);

Xps::PathFigure Figure(Xps::Point start, std::vector<Xps::Point> lineTo, bool closed, bool filled = true);
Xps::GeometryPtr Geometry(std::vector<Xps::PathFigure> figures, Xps::FillRule rule = Xps::FillRule::EvenOdd);
Xps::GeometryPtr Rectangle(double x, double y, double width, double height);

Xps::Path Filled(Xps::GeometryPtr geometry, Xps::BrushPtr fill);
Xps::Path Stroked(Xps::GeometryPtr geometry, Xps::BrushPtr stroke, double thickness);

Xps::Element Element(Xps::Path path);
Xps::Element Element(Xps::Canvas canvas);

// A runtime page holding the elements, width x height units.
ComPtr<IXpsOMPage> MakeTreePage(std::vector<Xps::Element> children, double width = 100, double height = 100);

struct Drawn {
    HRESULT status = E_FAIL;
    ComPtr<IWICBitmap> bitmap;
};

struct DrawOptions {
    float dpi = 96;
    INT x = 0;
    INT y = 0;
    INT width = 100;
    INT height = 100;
    INT minimalLineWidth = 0;
    XPSRAS_RENDERING_MODE mode = XPSRAS_RENDERING_MODE_ANTIALIASED;
    IXpsRasterizerNotificationCallback* callback = nullptr;
};

// Draws the page through the runtime's rasterization service.
Drawn Draw(IXpsOMPage* page, const DrawOptions& options = {});
Drawn Draw(std::vector<Xps::Element> children, const DrawOptions& options = {});

struct Rgb {
    int red = 0;
    int green = 0;
    int blue = 0;
};

// The colour of one pixel of a drawn bitmap (any of the imaging service's
// 32-bit and 24-bit formats).
Rgb PixelAt(IWICBitmap* bitmap, int x, int y);

inline constexpr Rgb white{255, 255, 255};
inline constexpr Rgb black{0, 0, 0};
inline constexpr Rgb red{255, 0, 0};

// Whether every channel of pixel (x, y) is within `tolerance` of the
// expected colour; the message names the colour found.
testing::AssertionResult PixelIs(IWICBitmap* bitmap, int x, int y, Rgb expected, int tolerance = 3);

}  // namespace Brindle::Testing
