#include "render/PageRenderer.h"

#include <cmath>
#include <limits>

#include "host/ComError.h"
#include "platform/Owners.h"
#include "render/RasterEvents.h"

namespace Brindle {

using namespace RasterEvents;

namespace {

constexpr std::int32_t largestBand = 4194304;

// Toward zero. A value that no int32 holds (or NaN) gives the lowest int32,
// as the processor's own conversion does, never undefined behaviour.
std::int32_t Truncate(double value) {
    if (!(value > -2147483649.0 && value < 2147483648.0)) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

}  // namespace

RasterGeometry ComputeRasterGeometry(const PageSettings& s, const PageBoxes& b) {
    RasterGeometry g{};
    const float scale = s.resolution / 96.0f;
    g.pixelHeight = Truncate(static_cast<double>(scale * s.mediaHeight) + 0.5);
    g.pixelWidth = Truncate(static_cast<double>(scale * s.mediaWidth) + 0.5);

    if (s.fitMode != 1) {
        Trace(FitModeNotSupported);
        ThrowStatus(E_UNEXPECTED);
    }
    const XPS_RECT& source = b.bleedBox;
    const PageArea& target = s.targetArea;

    const float ratioH = target.height / source.height;
    const float ratioW = target.width / source.width;
    const float dpiH = ratioH * s.resolution;
    const float dpiW = ratioW * s.resolution;
    g.rasterDpi = dpiW > dpiH ? dpiH : dpiW;

    const float srcX = source.x * g.rasterDpi / 96.0f;
    const float srcY = source.y * g.rasterDpi / 96.0f;
    const float dstX = target.x * s.resolution / 96.0f;
    const float dstY = target.y * s.resolution / 96.0f;
    g.originX = Truncate(static_cast<double>(srcX - dstX) - 0.5);
    g.originY = Truncate(static_cast<double>(srcY - dstY) - 0.5);

    // A medium without a width (a ticket that names no media size) has no
    // bitmap to draw into.
    if (g.pixelWidth == 0) ThrowStatus(E_INVALIDARG);
    g.bandRows = largestBand / g.pixelWidth;
    if (g.bandRows == 0) ThrowStatus(E_OUTOFMEMORY);
    return g;
}

PageRenderer PageRenderer::Create(IPrintPipelinePropertyBag* propertyBag, IPrintWriteStream* outputStream) {
    Trace(CreateEntered);
    ComPtr<IXpsRasterizationFactory> factory;
    {
        VariantOwner property;
        ThrowIfFailedTracingFailure(propertyBag->GetProperty(u"MS_IXpsRasterizationFactory", &property.value),
                                    FactoryPropertyFailed);
        // Anything but an interface holds no rasterization factory.
        ThrowIfFailedTracingFailure(QueryVariant(property.value, factory), FactoryInterfaceFailed);
    }
    JpegJobWriter writer = JpegJobWriter::Create(outputStream);
    PageRenderer renderer(std::move(factory), std::move(writer));
    Trace(CreateDone);
    return renderer;
}

PageRenderer::PageRenderer(ComPtr<IXpsRasterizationFactory> rasterizationFactory, JpegJobWriter writer)
    : rasterizationFactory(std::move(rasterizationFactory)), writer(std::move(writer)) {}

namespace {

// A rectangle as four events in a row, from `first`: x, y, width, height.
void TraceRect(Event first, const XPS_RECT& rect) {
    Trace(first, rect.x);
    Trace(static_cast<Event>(first + 1), rect.y);
    Trace(static_cast<Event>(first + 2), rect.width);
    Trace(static_cast<Event>(first + 3), rect.height);
}

// A page box query: its status (statusEvent), then the box as four events
// from `firstRectEvent`, or on failure `failureEvent` and a throw.
void ReadRect(HRESULT status, const XPS_RECT& rect, Event statusEvent, Event firstRectEvent, Event failureEvent) {
    Trace(statusEvent, status);
    ThrowIfFailedTracingFailure(status, failureEvent);
    TraceRect(firstRectEvent, rect);
}

// Step 1: the page's size, bleed box and content box.
PageBoxes ReadBoxes(IXpsOMPage* page) {
    PageBoxes boxes{};
    const HRESULT status = page->GetPageDimensions(&boxes.pageDimensions);
    Trace(PageDimensions, status);
    ThrowIfFailedTracingFailure(status, PageDimensionsFailed);
    Trace(PageWidth, boxes.pageDimensions.width);
    Trace(PageHeight, boxes.pageDimensions.height);
    ReadRect(page->GetBleedBox(&boxes.bleedBox), boxes.bleedBox, BleedBox, BleedBoxX, BleedBoxFailed);
    ReadRect(page->GetContentBox(&boxes.contentBox), boxes.contentBox, ContentBox, ContentBoxX, ContentBoxFailed);
    return boxes;
}

// Step 2 traced: what the geometry was computed from, and what it gave.
void TraceGeometry(const PageSettings& settings, const RasterGeometry& geometry) {
    Trace(MediaWidth, settings.mediaWidth);
    Trace(MediaHeight, settings.mediaHeight);
    Trace(FitMode, settings.fitMode);
    Trace(Resolution, settings.resolution);
    Trace(TargetX, settings.targetArea.x);
    Trace(TargetY, settings.targetArea.y);
    Trace(TargetWidth, settings.targetArea.width);
    Trace(TargetHeight, settings.targetArea.height);
    Trace(RasterDpi, geometry.rasterDpi);
    Trace(PixelHeight, geometry.pixelHeight);
    Trace(PixelWidth, geometry.pixelWidth);
    Trace(BandRows, geometry.bandRows);
    Trace(OriginX, geometry.originX);
    Trace(OriginY, geometry.originY);
}

// The boxes read once more for the trace only; these reads are not checked.
// Kept so that each page's trace has its events 45 to 54, in their place.
void TraceBoxesAgain(IXpsOMPage* page) {
    XPS_RECT content{};
    page->GetContentBox(&content);
    TraceRect(ContentBoxRereadX, content);
    content = XPS_RECT{};
    page->GetContentBox(&content);
    TraceRect(ContentBoxRereadAgainX, content);
    XPS_SIZE dimensions{};
    page->GetPageDimensions(&dimensions);
    Trace(PageHeightReread, dimensions.height);
    Trace(PageWidthReread, dimensions.width);
}

}  // namespace

void PageRenderer::RenderPage(IXpsOMPage* page, const PageSettings& settings,
                              ComPtr<IXpsRasterizerNotificationCallback> callback) {
    Trace(RenderPageEntered);
    const PageBoxes boxes = ReadBoxes(page);
    const RasterGeometry geometry = ComputeRasterGeometry(settings, boxes);
    TraceGeometry(settings, geometry);
    TraceBoxesAgain(page);
    ComPtr<IWICBitmap> bitmap = Rasterize(page, geometry, callback.Get());
    // Stopped by the callback: the filter is shutting down, and the page is
    // dropped.
    if (!bitmap) return;
    const double resolution = settings.resolution;
    ThrowIfFailed(bitmap->SetResolution(resolution, resolution), BitmapResolution);
    writer.WritePage(bitmap, settings);
    bitmap.Reset();
    Trace(RenderPageDone);
}

// Step 3: the page drawn into one bitmap of the geometry's pixel size; null
// when the callback stopped it.
ComPtr<IWICBitmap> PageRenderer::Rasterize(IXpsOMPage* page, const RasterGeometry& geometry,
                                           IXpsRasterizerNotificationCallback* callback) {
    ComPtr<IXpsRasterizer> rasterizer;
    ThrowIfFailed(rasterizationFactory->CreateRasterizer(page, geometry.rasterDpi, XPSRAS_RENDERING_MODE_ANTIALIASED,
                                                         XPSRAS_RENDERING_MODE_ANTIALIASED, &rasterizer),
                  Rasterizer);
    ThrowIfFailed(rasterizer->SetMinimalLineWidth(1), MinimalLineWidth);

    Trace(RasterizeStarting);
    Trace(RasterizeTopRow, geometry.originY);
    ComPtr<IWICBitmap> bitmap;
    HRESULT status = rasterizer->RasterizeRect(geometry.originX, geometry.originY, geometry.pixelWidth,
                                               geometry.pixelHeight, callback, &bitmap);
    Trace(Rasterized, status);
    Trace(Bitmap, TraceEvents::PointerValue(bitmap.Get()));
    if (status == HRESULT_FROM_WIN32(ERROR_PRINT_CANCELLED)) {
        Trace(RasterizeCancelled);
        return nullptr;
    }
    // A success without a bitmap is a failure too: there is nothing to write.
    if (SUCCEEDED(status) && !bitmap) status = E_POINTER;
    ThrowIfFailedTracingFailure(status, RasterizeFailed);

    const std::int32_t rows = geometry.bandRows < geometry.pixelHeight ? geometry.bandRows : geometry.pixelHeight;
    Trace(BandRowsRendered, rows);
    Trace(RowsRendered, rows);
    return bitmap;
}

void PageRenderer::Finish() { writer.Finish(); }

}  // namespace Brindle
