#pragma once
// A PathGeometry as the painter draws it: every segment kind turned into
// straight lines and cubic Bezier curves, the geometry's own Transform
// applied, each figure keeping its IsClosed, IsFilled and per-segment
// IsStroked.

#include <cairo.h>

#include <functional>
#include <optional>
#include <vector>

#include "raster/MemoryBudget.h"
#include "xpsom/Geometry.h"

namespace Brindle::Runtime::Raster {

struct OutlinePiece {
    bool curve = false;          // a cubic Bezier through control1, control2; else a line
    Xpsom::Point control1;
    Xpsom::Point control2;
    Xpsom::Point end;
    bool stroked = true;
};

struct OutlineFigure {
    Xpsom::Point start;
    std::vector<OutlinePiece> pieces;
    bool closed = false;
    bool filled = true;
};

// Coordinates are in the space of the element that uses the geometry.
struct Outline {
    Xpsom::FillRule fillRule = Xpsom::FillRule::EvenOdd;
    std::vector<OutlineFigure> figures;
    // Its points (BytesPerGeometryPoint each) against the job's budget
    // while it is drawn; empty when made without one.
    MemoryBudget::Reservation memory;
};

// Converts the geometry. `checkContinue` is called now and then on very long
// geometries (it may throw to end the drawing).
// With a budget, the points the outline will have are counted against it
// first, and a Failure (E_OUTOFMEMORY) thrown when they do not fit.
Outline MakeOutline(const Xpsom::PathGeometry& geometry, const std::function<void()>& checkContinue,
                    MemoryBudget* budget = nullptr);

// Replaces cr's current path with the filled figures of the outline (open
// ones are closed by the fill itself) and sets cr's fill rule to the
// outline's.
void SetFillPath(cairo_t* cr, const Outline& outline);

// The smallest rectangle holding every figure (curves by their extreme
// points, not their control points); nothing when the outline has no
// points.
std::optional<Xpsom::Rect> OutlineBounds(const Outline& outline);

// The rectangle grown by `margin` on every side.
inline Xpsom::Rect Widened(const Xpsom::Rect& rect, double margin) {
    return {rect.x - margin, rect.y - margin, rect.width + 2 * margin, rect.height + 2 * margin};
}

}  // namespace Brindle::Runtime::Raster
