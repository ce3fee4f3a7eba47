#pragma once
// Turns each XPS page into one bitmap of the medium's pixel size with the
// pipeline's rasterization service, the page scaled uniformly so that its
// bleed box fits the target area, and hands the bitmap to the job writer.

#include <cstdint>

#include "platform/ComPtr.h"
#include "platform/Pipeline.h"
#include "platform/Rasterization.h"
#include "platform/XpsObjectModel.h"
#include "render/JpegJobWriter.h"
#include "ticket/PageSettings.h"

namespace Brindle {

// What is read of a page, in 1/96 inch.
struct PageBoxes {
    XPS_SIZE pageDimensions;
    XPS_RECT bleedBox;
    XPS_RECT contentBox;
};

struct RasterGeometry {
    float rasterDpi;           // the resolution the page is drawn at
    std::int32_t pixelHeight;  // the bitmap: the medium at `resolution`
    std::int32_t pixelWidth;
    std::int32_t originX;      // top-left of the drawn rectangle, in pixels at rasterDpi
    std::int32_t originY;
    std::int32_t bandRows;     // 4194304 / pixelWidth: for the trace, as the page is drawn in one call
};

// The page's geometry. Each step is computed in float32 or double exactly
// as written, so that the pixel values come out the same on every machine.
// Throws E_UNEXPECTED for a fit mode other than 1, E_INVALIDARG for a
// medium of no width and E_OUTOFMEMORY for one wider than 4,194,304 pixels.
RasterGeometry ComputeRasterGeometry(const PageSettings& settings, const PageBoxes& boxes);

class PageRenderer {
public:
    // Takes the rasterization service from the property bag and creates the
    // job's writer on the output stream.
    static PageRenderer Create(IPrintPipelinePropertyBag* propertyBag, IPrintWriteStream* outputStream);

    PageRenderer(ComPtr<IXpsRasterizationFactory> rasterizationFactory, JpegJobWriter writer);

    // The page's steps: read its boxes, compute the geometry, rasterize,
    // write. The page is borrowed. A rasterization that the callback
    // stopped returns normally with nothing written.
    void RenderPage(IXpsOMPage* page, const PageSettings& settings,
                    ComPtr<IXpsRasterizerNotificationCallback> callback);
    // The image of the last page written, written once more as the next
    // page, for a page that the caller knows draws the same image; false,
    // writing nothing, when none is kept. The image is kept until the next
    // page is written or ForgetLastPage.
    bool WriteLastPageAgain(const PageSettings& settings) { return writer.WriteLastImageAgain(settings); }
    void ForgetLastPage() { writer.ForgetLastImage(); }
    void Finish();

private:
    ComPtr<IWICBitmap> Rasterize(IXpsOMPage* page, const RasterGeometry& geometry,
                                 IXpsRasterizerNotificationCallback* callback);

    ComPtr<IXpsRasterizationFactory> rasterizationFactory;
    JpegJobWriter writer;
};

}  // namespace Brindle
