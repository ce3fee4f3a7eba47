#pragma once
// The rasterization service that the pipeline's property bag carries as
// "MS_IXpsRasterizationFactory".

#include "platform/Rasterization.h"

namespace Brindle::Runtime::Raster {

// One factory serves one job: the rasterizers it creates, one a page, share
// the job's caches (JobCaches in RenderContext.h: fonts, decoded images and
// the memory budget, read from BRINDLE_MEMORY_MB). The factory makes them
// when it creates its first rasterizer, and they go with it.
HRESULT MakeRasterizationFactory(IXpsRasterizationFactory** factory);

}  // namespace Brindle::Runtime::Raster
