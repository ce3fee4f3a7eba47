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
        ThrowIfFailedWith(propertyBag->GetProperty(u"MS_IXpsRasterizationFactory", &property.value),
                          FactoryPropertyFailed);
        // Anything but an interface holds no rasterization factory.
        ThrowIfFailedWith(QueryVariant(property.value, factory), FactoryInterfaceFailed);
    }
    JpegJobWriter writer = JpegJobWriter::Create(outputStream);
    PageRenderer renderer(std::move(factory), std::move(writer));
    Trace(CreateDone);
    return renderer;
}

PageRenderer::PageRenderer(ComPtr<IXpsRasterizationFactory> rasterizationFactory, JpegJobWriter writer)
    : rasterizationFactory(std::move(rasterizationFactory)), writer(std::move(writer)) {}

void PageRenderer::RenderPage(IXpsOMPage* page, const PageSettings& settings,
                              ComPtr<IXpsRasterizerNotificationCallback> callback) {
    Trace(RenderPageEntered);

    PageBoxes boxes{};
    HRESULT status = page->GetPageDimensions(&boxes.pageDimensions);
    Trace(PageDimensions, status);
    ThrowIfFailedWith(status, PageDimensionsFailed);
    Trace(PageWidth, boxes.pageDimensions.width);
    Trace(PageHeight, boxes.pageDimensions.height);

    status = page->GetBleedBox(&boxes.bleedBox);
    Trace(BleedBox, status);
    ThrowIfFailedWith(status, BleedBoxFailed);
    Trace(BleedBoxX, boxes.bleedBox.x);
    Trace(BleedBoxY, boxes.bleedBox.y);
    Trace(BleedBoxWidth, boxes.bleedBox.width);
    Trace(BleedBoxHeight, boxes.bleedBox.height);

    status = page->GetContentBox(&boxes.contentBox);
    Trace(ContentBox, status);
    ThrowIfFailedWith(status, ContentBoxFailed);
    Trace(ContentBoxX, boxes.contentBox.x);
    Trace(ContentBoxY, boxes.contentBox.y);
    Trace(ContentBoxWidth, boxes.contentBox.width);
    Trace(ContentBoxHeight, boxes.contentBox.height);

    const RasterGeometry geometry = ComputeRasterGeometry(settings, boxes);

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

    // For the trace only; these reads are not checked.
    XPS_RECT content{};
    page->GetContentBox(&content);
    Trace(ContentBoxRereadX, content.x);
    Trace(ContentBoxRereadY, content.y);
    Trace(ContentBoxRereadWidth, content.width);
    Trace(ContentBoxRereadHeight, content.height);
    content = XPS_RECT{};
    page->GetContentBox(&content);
    Trace(ContentBoxRereadAgainX, content.x);
    Trace(ContentBoxRereadAgainY, content.y);
    Trace(ContentBoxRereadAgainWidth, content.width);
    Trace(ContentBoxRereadAgainHeight, content.height);
    XPS_SIZE dimensions{};
    page->GetPageDimensions(&dimensions);
    Trace(PageHeightReread, dimensions.height);
    Trace(PageWidthReread, dimensions.width);

    ComPtr<IXpsRasterizer> rasterizer;
    ThrowIfFailed(rasterizationFactory->CreateRasterizer(page, geometry.rasterDpi, XPSRAS_RENDERING_MODE_ANTIALIASED,
                                                         XPSRAS_RENDERING_MODE_ANTIALIASED, &rasterizer),
                  Rasterizer);
    ThrowIfFailed(rasterizer->SetMinimalLineWidth(1), MinimalLineWidth);

    Trace(RasterizeStarting);
    Trace(RasterizeTopRow, geometry.originY);
    ComPtr<IWICBitmap> bitmap;
    status = rasterizer->RasterizeRect(geometry.originX, geometry.originY, geometry.pixelWidth, geometry.pixelHeight,
                                       callback.Get(), &bitmap);
    Trace(Rasterized, status);
    Trace(Bitmap, TraceEvents::PointerValue(bitmap.Get()));
    if (status == HRESULT_FROM_WIN32(ERROR_PRINT_CANCELLED)) {
        // Stopped by the callback: the filter is shutting down, and the page
        // is dropped.
        Trace(RasterizeCancelled);
        return;
    }
    // A success without a bitmap is a failure too: there is nothing to write.
    if (SUCCEEDED(status) && !bitmap) status = E_POINTER;
    ThrowIfFailedWith(status, RasterizeFailed);

    const std::int32_t rows = geometry.bandRows < geometry.pixelHeight ? geometry.bandRows : geometry.pixelHeight;
    Trace(BandRowsRendered, rows);
    Trace(RowsRendered, rows);

    const double resolution = settings.resolution;
    ThrowIfFailed(bitmap->SetResolution(resolution, resolution), BitmapResolution);
    writer.WritePage(bitmap, settings);
    bitmap.Reset();
    Trace(RenderPageDone);
}

void PageRenderer::Finish() { writer.Finish(); }

}  // namespace Brindle
