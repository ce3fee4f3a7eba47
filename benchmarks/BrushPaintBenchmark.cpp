// The brushes of the rasterization service on a 4 x 6 inch page at 300 dots
// per inch (1200 x 1800 device pixels): a photo in an image brush, decoded
// and painted, or painted from the page's cache; a gradient interpolated in
// linear light; a small image tiled with mirroring.

#include <benchmark/benchmark.h>

#include <cairo.h>

#include <stdexcept>

#include "platform/Com.h"
#include "runtime/raster/RenderContext.h"
#include "runtime/raster/brushes/BrushPaint.h"
#include "runtime/raster/images/ImageCache.h"
#include "support/ImagingHelpers.h"
#include "runtime/opc/PartName.h"
#include "runtime/xpsom/PartResources.h"

namespace Brindle {
namespace {

using namespace Testing;
using namespace Runtime;

constexpr int PageWidth = 1200;
constexpr int PageHeight = 1800;
// Page units are 1/96 inch, so one unit is 3.125 device pixels and the page is 384 x 576 units
// (1200 / 3.125, 1800 / 3.125).
constexpr double DeviceScale = 300.0 / 96;

// Encodes a generated bitmap as JPEG at quality 0.9 into a memory stream and wraps it as an image
// resource under the part name it also records; throws on any failure, which ends the benchmark
// instead of timing a brush with no image.
std::shared_ptr<const Xpsom::ImageSource> PhotoSource(UINT width, UINT height) {
    const Bytes jpeg = EncodeJpeg(MakePhotoBitmap(width, height, GUID_WICPixelFormat24bppBGR).Get(), 0.9f);
    ComPtr<IStream> stream;
    ULONG written = 0;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) ||
        FAILED(stream->Write(jpeg.data(), static_cast<ULONG>(jpeg.size()), &written)))
        throw std::runtime_error("no stream for the photo");
    ComPtr<IOpcPartUri> name;
    if (FAILED(Runtime::Opc::MakePartName(u"/Resources/Photo.jpg", &name))) throw std::runtime_error("no part name");
    auto source = std::make_shared<Xpsom::ImageSource>();
    source->partName = "/Resources/Photo.jpg";
    if (FAILED(Xpsom::MakeImageResource(stream.Get(), XPS_IMAGE_TYPE_JPEG, name.Get(), &source->image)))
        throw std::runtime_error("no image resource");
    return source;
}

// Paints the brush over the whole page, in page units (1/96 inch).
void PaintPage(cairo_t* cr, const Xpsom::Brush& brush, Raster::RenderContext& context) {
    const Xpsom::Rect page{0, 0, PageWidth / DeviceScale, PageHeight / DeviceScale};
    // The save and restore keep each call's clip from piling onto the next one's, since the same
    // cairo context is reused on every iteration.
    cairo_save(cr);
    cairo_rectangle(cr, page.x, page.y, page.width, page.height);
    cairo_clip(cr);
    Raster::PaintBrush(cr, brush, page, context);
    cairo_restore(cr);
}

struct Page {
    // Members are initialised in declaration order, so the surface exists before the context
    // drawing on it; the destructor releases them in the reverse order.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, PageWidth, PageHeight);
    cairo_t* cr = cairo_create(surface);
    // The scale lets every brush be painted in page units while the surface stays in device
    // pixels.
    Page() { cairo_scale(cr, DeviceScale, DeviceScale); }
    ~Page() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
};

Raster::RenderContext MakeContext() {
    Raster::RenderContext context;
    context.deviceScale = DeviceScale;
    // A check that never stops the painting, so every pass runs to the end.
    context.checkContinue = [] {};
    // Each context gets a fresh, empty image cache.
    context.caches.images = Raster::MakeImageCache();
    return context;
}

Xpsom::ImageBrush PhotoBrush(UINT width, UINT height) {
    Xpsom::ImageBrush brush;
    brush.imageSource = PhotoSource(width, height);
    // The viewbox spans the image's own pixels and the viewport the whole page, so a 3000 x 4000
    // photo is scaled down onto 384 x 576 units.
    brush.viewbox = {0, 0, double(width), double(height)};
    brush.viewport = {0, 0, PageWidth / DeviceScale, PageHeight / DeviceScale};
    return brush;
}

// A 12-megapixel photo (3000 x 4000) decoded and scaled onto the page.
void DecodeAndPaintPhoto(benchmark::State& state) {
    ApartmentScope apartment;
    const Xpsom::Brush brush = PhotoBrush(3000, 4000);
    Page page;
    for (auto _ : state) {
        // A new context on each pass starts with an empty cache, so every pass decodes the JPEG
        // again.
        Raster::RenderContext context = MakeContext();
        PaintPage(page.cr, brush, context);
    }
}
BENCHMARK(DecodeAndPaintPhoto)->Unit(benchmark::kMillisecond);

// The same photo painted again from the page's cache.
void PaintCachedPhoto(benchmark::State& state) {
    ApartmentScope apartment;
    const Xpsom::Brush brush = PhotoBrush(3000, 4000);
    Page page;
    Raster::RenderContext context = MakeContext();
    // One untimed paint fills the cache, so the loop times only painting from it.
    PaintPage(page.cr, brush, context);
    for (auto _ : state) PaintPage(page.cr, brush, context);
}
BENCHMARK(PaintCachedPhoto)->Unit(benchmark::kMillisecond);

void TilePhotoFlipXY(benchmark::State& state) {
    ApartmentScope apartment;
    Xpsom::ImageBrush brush = PhotoBrush(400, 300);
    // A 96 x 72 unit tile is 300 x 225 device pixels, giving 4 tiles across (384 / 96) and 8 down
    // (576 / 72).
    brush.viewport = {0, 0, 96, 72};
    brush.tileMode = Xpsom::TileMode::FlipXY;
    const Xpsom::Brush tiled = brush;
    Page page;
    Raster::RenderContext context = MakeContext();
    for (auto _ : state) PaintPage(page.cr, tiled, context);
}
BENCHMARK(TilePhotoFlipXY)->Unit(benchmark::kMillisecond);

void LinearGradientInLinearLight(benchmark::State& state) {
    Xpsom::LinearGradientBrush gradient;
    Xpsom::Color from, to;
    from.red = 1;
    to.blue = 1;
    gradient.gradientStops = {{from, 0}, {to, 1}};
    gradient.colorInterpolationMode = Xpsom::ColorInterpolationMode::ScRgbLinearInterpolation;
    // The end point is the page's far corner, so the gradient runs across its diagonal.
    gradient.endPoint = {PageWidth / DeviceScale, PageHeight / DeviceScale};
    const Xpsom::Brush brush = gradient;
    Page page;
    Raster::RenderContext context = MakeContext();
    for (auto _ : state) PaintPage(page.cr, brush, context);
}
BENCHMARK(LinearGradientInLinearLight)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace Brindle
