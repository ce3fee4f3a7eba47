#pragma once
// The rasterization service that the pipeline's property bag carries as
// "MS_IXpsRasterizationFactory".

#include <memory>

#include "platform/Rasterization.h"
#include "xpsom/PageModel.h"

namespace Brindle::Runtime::Raster {

HRESULT MakeRasterizationFactory(IXpsRasterizationFactory** factory);

// A rasterizer for one page's tree at `dpi` (checked by the caller).
// Glyph runs are drawn with `textMode` and the job's `fonts`.
class FontCache;
HRESULT MakeRasterizer(ComPtr<Xpsom::IPageModel> page, double dpi, XPSRAS_RENDERING_MODE mode,
                       XPSRAS_RENDERING_MODE textMode, std::shared_ptr<FontCache> fonts,
                       IXpsRasterizer** rasterizer);

}  // namespace Brindle::Runtime::Raster
