#pragma once
// Strokes as XPS draws them, built on cairo's stroker: cairo draws the body
// of each stroked run with flat ends and the join; what cairo lacks is added
// as filled shapes (separate start, end and dash caps, the Triangle cap, the
// miter clipped at its limit instead of bevelled), and dashes are cut here so
// that each dash end knows which cap it takes.

#include <cairo.h>

#include <functional>
#include <span>

#include "raster/GeometryPath.h"
#include "xpsom/Values.h"

namespace Brindle::Runtime::Raster {

struct StrokeStyle {
    double width = 1;      // in the element's space, minimal line width already applied
    double dashUnit = 1;   // what dash lengths and the offset are multiples of: the declared thickness
    std::span<const double> dashes;  // the path's own lengths, not copied; empty: solid
    double dashOffset = 0;
    Xpsom::LineCap startCap = Xpsom::LineCap::Flat;
    Xpsom::LineCap endCap = Xpsom::LineCap::Flat;
    Xpsom::LineCap dashCap = Xpsom::LineCap::Flat;
    Xpsom::LineJoin join = Xpsom::LineJoin::Miter;
    double miterLimit = 10;  // miter length from the vertex over half the width; at least 1
};

// Strokes the outline's figures with cr's current source, in cr's current
// user space; cr's path is replaced. `checkContinue` is called now and then
// inside long work and may throw. With a budget, the points that curves and
// dashes are cut into beyond the outline's own are held against it while
// the stroke is drawn (a Failure with E_OUTOFMEMORY when they do not fit).
void DrawStroke(cairo_t* cr, const Outline& outline, const StrokeStyle& style,
                const std::function<void()>& checkContinue, MemoryBudget* budget = nullptr);

// How far from its geometry a stroke of this style can reach.
double StrokeReach(const StrokeStyle& style);

}  // namespace Brindle::Runtime::Raster
