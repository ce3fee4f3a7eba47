/*
 * Builds small page trees in code and draws them through the runtime's rasterizer for tests.
 * Colour, brush, figure and geometry helpers compose Path elements. MakeTreePage wraps them in a
 * fixed page whose content and bleed boxes equal its size. Draw creates the factory, creates the
 * rasterizer, sets the minimal line width and rasterizes the rectangle, in that order, stopping at
 * the first failure. PixelAt and PixelIs read single pixels back for assertions.
 */
#include "support/PageBuilders.h"

#include <cstdlib>

#include "runtime/raster/RasterizationFactory.h"
#include "runtime/xpsom/Page.h"

namespace Brindle::Testing {

Xps::Color Argb(std::uint32_t argb) {
    Xps::Color color;
    // Each byte is scaled to 0–1: 0x80 gives about 0.502.
    color.alpha = static_cast<float>((argb >> 24) & 0xFF) / 255.0f;
    color.red = static_cast<float>((argb >> 16) & 0xFF) / 255.0f;
    color.green = static_cast<float>((argb >> 8) & 0xFF) / 255.0f;
    color.blue = static_cast<float>(argb & 0xFF) / 255.0f;
    return color;
}

Xps::BrushPtr Solid(std::uint32_t argb, double opacity) {
    return std::make_shared<const Xps::Brush>(Xps::SolidColorBrush{Argb(argb), opacity});
}

Xps::PathFigure Figure(Xps::Point start, std::vector<Xps::Point> lineTo, bool closed, bool filled) {
    Xps::PathFigure figure;
    figure.startPoint = start;
    figure.isClosed = closed;
    figure.isFilled = filled;
    // All the points become one polyline segment following the start point.
    figure.segments.push_back(Xps::PolyLineSegment{std::move(lineTo), true});
    return figure;
}

Xps::GeometryPtr Geometry(std::vector<Xps::PathFigure> figures, Xps::FillRule rule) {
    auto geometry = std::make_shared<Xps::PathGeometry>();
    geometry->figures = std::move(figures);
    geometry->fillRule = rule;
    return geometry;
}

Xps::GeometryPtr Rectangle(double x, double y, double width, double height) {
    // The corners run from (x, y) across, down and back, closed. Rectangle(10, 20, 30, 40) visits
    // (10, 20), (40, 20), (40, 60) and (10, 60).
    return Geometry({Figure({x, y}, {{x + width, y}, {x + width, y + height}, {x, y + height}}, true)});
}

Xps::Path Filled(Xps::GeometryPtr geometry, Xps::BrushPtr fill) {
    Xps::Path path;
    path.data = std::move(geometry);
    path.fill = std::move(fill);
    return path;
}

Xps::Path Stroked(Xps::GeometryPtr geometry, Xps::BrushPtr stroke, double thickness) {
    Xps::Path path;
    path.data = std::move(geometry);
    path.stroke = std::move(stroke);
    path.strokeThickness = thickness;
    return path;
}

Xps::Element Element(Xps::Path path) { return Xps::Element{std::move(path)}; }
Xps::Element Element(Xps::Canvas canvas) { return Xps::Element{std::move(canvas)}; }

ComPtr<IXpsOMPage> MakeTreePage(std::vector<Xps::Element> children, double width, double height) {
    auto tree = std::make_shared<Xps::FixedPage>();
    tree->size = {width, height};
    // Both boxes cover the whole page from the origin.
    tree->contentBox = tree->bleedBox = {0, 0, width, height};
    tree->children = std::move(children);
    ComPtr<IXpsOMPage> page;
    // A page that cannot be made gives a null pointer.
    if (FAILED(Xps::MakePage(std::move(tree), &page))) return nullptr;
    return page;
}

Drawn Draw(IXpsOMPage* page, const DrawOptions& options) {
    Drawn drawn;
    ComPtr<IXpsRasterizationFactory> factory;
    ComPtr<IXpsRasterizer> rasterizer;
    // Each step runs only if all earlier ones succeeded. The bitmap stays empty when any of them
    // fails.
    drawn.status = Runtime::Raster::MakeRasterizationFactory(&factory);
    if (SUCCEEDED(drawn.status))
        drawn.status = factory->CreateRasterizer(page, options.dpi, options.mode, options.mode, &rasterizer);
    if (SUCCEEDED(drawn.status)) drawn.status = rasterizer->SetMinimalLineWidth(options.minimalLineWidth);
    if (SUCCEEDED(drawn.status))
        drawn.status = rasterizer->RasterizeRect(options.x, options.y, options.width, options.height,
                                                 options.callback, &drawn.bitmap);
    return drawn;
}

Drawn Draw(std::vector<Xps::Element> children, const DrawOptions& options) {
    // The page takes the default size of 100 × 100 units.
    const ComPtr<IXpsOMPage> page = MakeTreePage(std::move(children));
    return Draw(page.Get(), options);
}

Rgb PixelAt(IWICBitmap* bitmap, int x, int y) {
    GUID format{};
    bitmap->GetPixelFormat(&format);
    // 24-bit BGR pixels are three bytes; every other format is read as four. The stride and buffer
    // size are one pixel's size because the rectangle is a single pixel.
    const UINT size = format == GUID_WICPixelFormat24bppBGR ? 3 : 4;
    BYTE pixel[4] = {};
    const WICRect rect{x, y, 1, 1};
    // A failed copy is reported as -1 in every channel.
    if (FAILED(bitmap->CopyPixels(&rect, size, size, pixel))) return {-1, -1, -1};
    // Memory holds B, G, R, so the bytes are swapped into red, green, blue.
    return {pixel[2], pixel[1], pixel[0]};
}

testing::AssertionResult PixelIs(IWICBitmap* bitmap, int x, int y, Rgb expected, int tolerance) {
    if (!bitmap) return testing::AssertionFailure() << "no bitmap";
    const Rgb actual = PixelAt(bitmap, x, y);
    // Each channel is checked on its own. Found (253, 0, 2) matches red within the default
    // tolerance of 3.
    if (std::abs(actual.red - expected.red) <= tolerance && std::abs(actual.green - expected.green) <= tolerance &&
        std::abs(actual.blue - expected.blue) <= tolerance)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is (" << actual.red << ", "
                                       << actual.green << ", " << actual.blue << "), expected (" << expected.red
                                       << ", " << expected.green << ", " << expected.blue << ")";
}

}  // namespace Brindle::Testing
