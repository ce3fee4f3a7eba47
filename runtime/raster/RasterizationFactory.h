#pragma once
// The rasterization service that the pipeline's property bag carries as
// "MS_IXpsRasterizationFactory".

#include "platform/Rasterization.h"

namespace Brindle::Runtime::Raster {

// One factory serves one job: the pages it draws share the job's caches
// (RenderContext.h), made when its first page is drawn.
HRESULT MakeRasterizationFactory(IXpsRasterizationFactory** factory);

}  // namespace Brindle::Runtime::Raster
