// RasterizeRect: a new bitmap of the asked rectangle, white paper, the page
// drawn onto it with cairo.
//
// The bitmap is 32bppBGR, and cairo draws straight into its memory: cairo's
// RGB24 format is the same layout on a little-endian machine (B, G, R and an
// unused byte per pixel, rows 4-byte aligned), so no pixel is copied between
// drawing and encoding, and the JPEG encoder's conversion to three bytes per
// pixel is the only pass over the finished page.

#include "raster/Rasterizer.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "com/ErrorInfo.h"
#include "com/RuntimeObject.h"
#include "imaging/Bitmap.h"
#include "raster/CairoOwners.h"
#include "raster/PageTime.h"
#include "raster/Painter.h"
#include "raster/brushes/VisualBrush.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "cairo's RGB24 is BGRx in memory only on little-endian machines");

namespace Brindle::Runtime::Raster {
namespace {

// cairo refuses image surfaces larger than this on either side; larger
// rectangles are drawn in tiles of at most this size.
constexpr int largestTile = 32767;
// The callback is asked at most this often; single cairo operations between
// two chances to ask are short, so a refusal ends the drawing well within
// 100 ms.
constexpr std::chrono::milliseconds askInterval{20};

// Asks the callback whether to go on, at most once per askInterval, and
// throws the cancellation when it refuses; at the same moments, ends the
// page once its drawing has taken more CPU time than a page may
// (`pageSeconds`, none when 0).
class ContinueAsker {
public:
    ContinueAsker(IXpsRasterizerNotificationCallback* callback, double pageSeconds, const std::string& pageName)
        : callback(callback), pageSeconds(pageSeconds), pageName(pageName) {}

    void Ask() {
        last = std::chrono::steady_clock::now();
        if (callback && FAILED(callback->Continue()))
            Fail(HRESULT_FROM_WIN32(ERROR_PRINT_CANCELLED));
        if (pageSeconds > 0 && clock.Seconds() > pageSeconds) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%g", pageSeconds);
            Fail(HRESULT_FROM_WIN32(ERROR_TIMEOUT),
                 "the page " + (pageName.empty() ? std::string() : pageName + " ") + "took more than the " + seconds +
                     " s of CPU time a page may take to draw (" + PageSecondsVariable + ")");
        }
    }

    void AskNowAndThen() {
        if (std::chrono::steady_clock::now() - last >= askInterval) Ask();
    }

private:
    IXpsRasterizerNotificationCallback* callback;
    const double pageSeconds;
    const std::string& pageName;
    const PageClock clock;
    std::chrono::steady_clock::time_point last{};
};


void ThrowIfCairoFailed(cairo_status_t status) {
    if (status == CAIRO_STATUS_SUCCESS) return;
    if (status == CAIRO_STATUS_NO_MEMORY) Fail(E_OUTOFMEMORY, "out of memory while drawing the page");
    Fail(E_FAIL, std::string("drawing the page failed: ") + cairo_status_to_string(status));
}

// Bitmaps above half of the machine's memory are refused before they are
// allocated: the kernel would grant the allocation and fail only when the
// white paper is laid, ending the process instead of the page.
bool FitsInMemory(std::uint64_t bytes) {
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return true;
    return bytes <= static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) / 2;
}

cairo_antialias_t Antialias(XPSRAS_RENDERING_MODE mode) {
    return mode == XPSRAS_RENDERING_MODE_ALIASED ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_DEFAULT;
}

class Rasterizer final : public RuntimeObject<IXpsRasterizer> {
public:
    Rasterizer(ComPtr<Xpsom::IPageModel> page, double dpi, XPSRAS_RENDERING_MODE mode,
               XPSRAS_RENDERING_MODE textMode, JobCaches caches)
        : page(std::move(page)), tree(this->page->Tree()), caches(std::move(caches)), scale(dpi / 96.0),
          antialias(Antialias(mode)), textAntialias(Antialias(textMode)) {}

    HRESULT SetMinimalLineWidth(INT width) override {
        if (width < 0) return E_INVALIDARG;
        minimalLineWidth = width;
        return S_OK;
    }

    HRESULT RasterizeRect(INT x, INT y, INT width, INT height, IXpsRasterizerNotificationCallback* callback,
                          IWICBitmap** bitmap) override {
        if (!bitmap) return E_POINTER;
        *bitmap = nullptr;
        if (width <= 0 || height <= 0) return E_INVALIDARG;
        try {
            ContinueAsker asker(callback, caches.pageSeconds, tree->partName);
            asker.Ask();
            const std::uint64_t bitmapBytes = std::uint64_t{static_cast<UINT>(width)} * static_cast<UINT>(height) * 4;
            const std::string bitmapSize = std::to_string(width) + " x " + std::to_string(height) + " pixels";
            if (!FitsInMemory(bitmapBytes))
                Fail(E_OUTOFMEMORY, "the page bitmap (" + bitmapSize + ") is larger than half of the "
                                                 "machine's memory");
            // Held while the page is drawn into it, so that what the page
            // decodes and builds has only the rest of the budget.
            MemoryBudget::Reservation bitmapMemory;
            if (caches.budget) bitmapMemory = caches.budget->Reserve(bitmapBytes, "the page bitmap (" + bitmapSize + ")");
            ComPtr<IWICBitmap> made;
            if (const HRESULT status = Imaging::CreateMemoryBitmap(static_cast<UINT>(width), static_cast<UINT>(height),
                                                                   GUID_WICPixelFormat32bppBGR, &made, 0xFF);
                FAILED(status))
                return status;
            {
                ComPtr<IWICBitmapLock> lock;
                UINT stride = 0, size = 0;
                BYTE* pixels = nullptr;
                HRESULT status = made->Lock(nullptr, WICBitmapLockWrite, &lock);
                if (SUCCEEDED(status)) status = lock->GetStride(&stride);
                if (SUCCEEDED(status)) status = lock->GetDataPointer(&size, &pixels);
                if (FAILED(status)) return status;
                // The bitmap was made white: the page's paper.
                Draw(pixels, stride, x, y, width, height, asker);
            }
            *bitmap = made.Detach();
            return S_OK;
        } catch (const Failure& failure) {
            return failure.GetStatus().Report();
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

private:
    // Draws the page into the bitmap's memory tile by tile.
    void Draw(BYTE* pixels, UINT stride, INT x, INT y, INT width, INT height, ContinueAsker& asker) {
        RenderContext context;
        context.deviceScale = scale;
        context.antialias = antialias;
        context.textAntialias = textAntialias;
        context.caches = caches;
        context.checkContinue = [&asker] { asker.AskNowAndThen(); };
        context.visualBrushAllowance = VisualBrushAllowance(*tree);
        Painter painter(context, minimalLineWidth);

        for (INT top = 0; top < height; top += largestTile) {
            for (INT left = 0; left < width; left += largestTile) {
                const int tileWidth = std::min(largestTile, width - left);
                const int tileHeight = std::min(largestTile, height - top);
                BYTE* origin = pixels + std::size_t{stride} * static_cast<UINT>(top) + std::size_t{4} * static_cast<UINT>(left);
                // cairo takes the stride as an int; only a bitmap one or two
                // rows high can have a longer row, and its tiles are drawn
                // apart and copied in.
                const bool direct = stride <= static_cast<UINT>(INT_MAX);
                SurfacePtr surface(direct ? cairo_image_surface_create_for_data(origin, CAIRO_FORMAT_RGB24, tileWidth,
                                                                                tileHeight, static_cast<int>(stride))
                                          : cairo_image_surface_create(CAIRO_FORMAT_RGB24, tileWidth, tileHeight));
                ThrowIfCairoFailed(cairo_surface_status(surface.get()));
                ContextPtr cr(cairo_create(surface.get()));
                ThrowIfCairoFailed(cairo_status(cr.get()));
                if (!direct) {
                    cairo_set_source_rgb(cr.get(), 1, 1, 1);
                    cairo_paint(cr.get());
                }
                cairo_set_antialias(cr.get(), antialias);
                // Device pixel (0, 0) of the tile is pixel (x + left, y + top)
                // of the page at the rasterizer's resolution.
                cairo_translate(cr.get(), -(static_cast<double>(x) + left), -(static_cast<double>(y) + top));
                cairo_scale(cr.get(), scale, scale);
                painter.DrawPage(cr.get(), *tree);
                ThrowIfCairoFailed(cairo_status(cr.get()));
                cr.reset();
                cairo_surface_flush(surface.get());
                if (!direct) {
                    const BYTE* from = cairo_image_surface_get_data(surface.get());
                    const int fromStride = cairo_image_surface_get_stride(surface.get());
                    for (int row = 0; row < tileHeight; ++row)
                        std::memcpy(origin + std::size_t{stride} * row, from + std::size_t(fromStride) * row,
                                    std::size_t{4} * tileWidth);
                }
            }
        }
    }

    ComPtr<Xpsom::IPageModel> page;  // keeps the tree's owner alive
    std::shared_ptr<const Xpsom::FixedPage> tree;
    JobCaches caches;
    const double scale;
    const cairo_antialias_t antialias;
    const cairo_antialias_t textAntialias;
    INT minimalLineWidth = 0;
};

}  // namespace

HRESULT MakeRasterizer(ComPtr<Xpsom::IPageModel> page, double dpi, XPSRAS_RENDERING_MODE mode,
                       XPSRAS_RENDERING_MODE textMode, JobCaches caches, IXpsRasterizer** rasterizer) {
    if (!rasterizer) return E_POINTER;
    *rasterizer = MakeRuntimeObject<Rasterizer>(std::move(page), dpi, mode, textMode, std::move(caches)).Detach();
    return *rasterizer ? S_OK : E_OUTOFMEMORY;
}

}  // namespace Brindle::Runtime::Raster
