#pragma once
// LinearGradientBrush and RadialGradientBrush, as cairo gradients over the
// brush's stops.

#include <cairo.h>

#include <cstddef>
#include <unordered_map>
#include <vector>

#include "raster/RenderContext.h"

namespace Brindle::Runtime::Raster {

// The most stops a gradient gives cairo, whose cost per pixel grows with
// them; a brush with more is resampled (Gradients.cpp).
inline constexpr std::size_t MostGradientStops = 256;

// A stop as cairo is given it: device sRGB, an offset in 0..1.
struct RampStop {
    double offset;
    double red, green, blue, alpha;
};

// The stops cairo is given for the brush: sorted, cut to 0..1, at most
// MostGradientStops; empty when the brush has none.
std::vector<RampStop> GradientRamp(const Xpsom::GradientBrushCommon& brush);

// The ramps of the page's brushes that were resampled, by brush.
struct GradientRamps {
    std::unordered_map<const Xpsom::GradientBrushCommon*, std::vector<RampStop>> ramps;
};

void PaintLinearGradientBrush(cairo_t* cr, const Xpsom::LinearGradientBrush& brush, const Xpsom::Rect& bounds,
                              RenderContext& context);
void PaintRadialGradientBrush(cairo_t* cr, const Xpsom::RadialGradientBrush& brush, const Xpsom::Rect& bounds,
                              RenderContext& context);

}  // namespace Brindle::Runtime::Raster
