#pragma once
// The rasterizer of one page: RasterizeRect draws the page's tree into a
// new bitmap.

#include "platform/Rasterization.h"
#include "raster/RenderContext.h"
#include "xpsom/PageModel.h"

namespace Brindle::Runtime::Raster {

// A rasterizer for one page's tree at `dpi` (checked by the caller), with
// the job's caches. Glyph runs are drawn with `textMode`.
HRESULT MakeRasterizer(ComPtr<Xpsom::IPageModel> page, double dpi, XPSRAS_RENDERING_MODE mode,
                       XPSRAS_RENDERING_MODE textMode, JobCaches caches, IXpsRasterizer** rasterizer);

}  // namespace Brindle::Runtime::Raster
