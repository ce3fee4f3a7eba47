#pragma once
// LinearGradientBrush and RadialGradientBrush, as cairo gradients over the
// brush's stops.

#include <cairo.h>

#include "raster/RenderContext.h"

namespace Brindle::Runtime::Raster {

void PaintLinearGradientBrush(cairo_t* cr, const Xpsom::LinearGradientBrush& brush, const Xpsom::Rect& bounds);
void PaintRadialGradientBrush(cairo_t* cr, const Xpsom::RadialGradientBrush& brush, const Xpsom::Rect& bounds);

}  // namespace Brindle::Runtime::Raster
