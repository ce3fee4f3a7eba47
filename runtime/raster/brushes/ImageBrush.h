#pragma once
// ImageBrush: the image decoded at the scale it is drawn, as a tile brush's
// content.

#include <cairo.h>

#include "raster/RenderContext.h"

namespace Brindle::Runtime::Raster {

void PaintImageBrush(cairo_t* cr, const Xpsom::ImageBrush& brush, const Xpsom::Rect& bounds, RenderContext& context);

}  // namespace Brindle::Runtime::Raster
