#pragma once
// VisualBrush: the brush's visual drawn by the walk, as a tile brush's
// content.

#include <cairo.h>

#include "raster/RenderContext.h"

namespace Brindle::Runtime::Raster {

void PaintVisualBrush(cairo_t* cr, const Xpsom::VisualBrush& brush, const Xpsom::Rect& bounds, RenderContext& context);

}  // namespace Brindle::Runtime::Raster
