#pragma once
// What ImageBrush and VisualBrush share: the Viewbox of their content
// stretched onto the Viewport, and the viewport repeated by TileMode.

#include <cairo.h>

#include <functional>

#include "raster/RenderContext.h"

namespace Brindle::Runtime::Raster {

// A tile brush's content in its own units, the units of its Viewbox.
struct TileContent {
    // The content's own box, that a RelativeToBoundingBox viewbox refers to.
    Xpsom::Rect extent;
    // Draws the content onto cr, whose user space is the content's units,
    // with the given opacity (0..1); only the part inside `viewbox` is
    // shown. cr's state is the same afterwards.
    std::function<void(cairo_t* cr, double alpha, const Xpsom::Rect& viewbox)> draw;
};

void PaintTileBrush(cairo_t* cr, const Xpsom::TileBrushCommon& brush, const Xpsom::Rect& bounds,
                    const TileContent& content, RenderContext& context);

}  // namespace Brindle::Runtime::Raster
