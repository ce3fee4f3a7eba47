// The factory serves every page of a job; each rasterizer draws one page.

#include "raster/RasterizationFactory.h"

#include <cmath>

#include "com/RuntimeObject.h"
#include "raster/PageTime.h"
#include "raster/Rasterizer.h"
#include "raster/images/ImageCache.h"
#include "raster/text/FontCache.h"

namespace Brindle::Runtime::Raster {
namespace {

// The COM object behind MakeRasterizationFactory. It keeps the job's caches and passes them to
// each rasterizer it creates.
class RasterizationFactory final : public RuntimeObject<IXpsRasterizationFactory> {
public:
    // Only the runtime's own pages carry a tree to draw: any other object
    // is refused.
    HRESULT CreateRasterizer(IXpsOMPage* page, FLOAT dpi, XPSRAS_RENDERING_MODE nonTextRenderingMode,
                             XPSRAS_RENDERING_MODE textRenderingMode, IXpsRasterizer** rasterizer) override {
        if (!rasterizer) return E_POINTER;
        *rasterizer = nullptr;
        // NaN, infinite, zero and negative resolutions are refused here, before the rasterizer
        // turns dpi into its scale of dpi / 96.
        if (!page || !std::isfinite(dpi) || !(dpi > 0)) return E_INVALIDARG;
        for (const XPSRAS_RENDERING_MODE mode : {nonTextRenderingMode, textRenderingMode})
            if (mode != XPSRAS_RENDERING_MODE_ANTIALIASED && mode != XPSRAS_RENDERING_MODE_ALIASED)
                return E_INVALIDARG;
        ComPtr<Xpsom::IPageModel> model;
        if (FAILED(page->QueryInterface(IID_IPageModel, model.AsOut()))) return E_INVALIDARG;
        if (!model->Tree()) return E_INVALIDARG;
        // The caches are rebuilt together whenever any one is missing. If an allocation throws
        // partway, the ones already made stay, and the next call makes all of them again.
        if (!caches.fonts || !caches.images || !caches.budget) {
            try {
                // The budget must exist first, because the font cache is made with it.
                caches.budget = MakeJobMemoryBudget();
                caches.fonts = MakeFontCache(caches.budget);
                caches.images = MakeImageCache();
                caches.pageSeconds = PageSecondsFromEnvironment();
            } catch (const std::bad_alloc&) {
                return E_OUTOFMEMORY;
            }
        }
        // The model is moved into the rasterizer, which keeps it alive so its tree stays valid.
        return MakeRasterizer(std::move(model), dpi, nonTextRenderingMode, textRenderingMode, caches, rasterizer);
    }

private:
    JobCaches caches;  // made with the first rasterizer (RasterizationFactory.h)
};

}  // namespace

HRESULT MakeRasterizationFactory(IXpsRasterizationFactory** factory) {
    if (!factory) return E_POINTER;
    *factory = MakeRuntimeObject<RasterizationFactory>().Detach();
    // A null object after Detach means it could not be allocated.
    return *factory ? S_OK : E_OUTOFMEMORY;
}

}  // namespace Brindle::Runtime::Raster
