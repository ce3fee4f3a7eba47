#pragma once
// The rasterization service that the pipeline's property bag carries as
// "MS_IXpsRasterizationFactory".

#include <memory>

#include "platform/Rasterization.h"
#include "xpsom/PageModel.h"

namespace Brindle::Runtime::Raster {

HRESULT MakeRasterizationFactory(IXpsRasterizationFactory** factory);

// A rasterizer for one page's tree at `dpi` (checked by the caller).
// What the pages of one job share: fonts read once, images decoded once.
class FontCache;
class BrushCache;
class MemoryBudget;
struct JobCaches {
    std::shared_ptr<FontCache> fonts;
    std::shared_ptr<BrushCache> images;
    // The job's memory budget; null: none.
    std::shared_ptr<MemoryBudget> budget;
};

// Glyph runs are drawn with `textMode`.
HRESULT MakeRasterizer(ComPtr<Xpsom::IPageModel> page, double dpi, XPSRAS_RENDERING_MODE mode,
                       XPSRAS_RENDERING_MODE textMode, JobCaches caches, IXpsRasterizer** rasterizer);

}  // namespace Brindle::Runtime::Raster
