#pragma once
// Geometry that reaches far off the surface. cairo holds device coordinates
// in 24.8 fixed point, which wraps past about 8.4 million pixels: a fill,
// clip or stroke with a point that far is drawn wrong, often not at all.
// Such geometry is cut, in double precision and in device space, to a box
// around what can show before cairo sees it; geometry within the safe range
// (every real page) goes to cairo as it is.

#include <cairo.h>

#include <optional>

#include "raster/GeometryPath.h"

namespace Brindle::Runtime::Raster {

// Device coordinates within this size are handed to cairo as they are;
// half the fixed-point range, leaving cairo room for its own arithmetic.
inline constexpr double SafeDeviceCoordinate = 4194304;  // 2^22

// A box in device pixels.
struct DeviceBox {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
};

// The device box of cr's clip (the surface when nothing clips), grown by
// `margin` device pixels on every side and kept within the safe range.
DeviceBox VisibleDeviceBox(cairo_t* cr, double margin);

// Whether some point of the outline, control points included, lies past the
// safe range in cr's device space (or is not a number there).
bool ReachesPastSafeRange(cairo_t* cr, const Outline& outline);

// The parameters t0 <= t1 in [0, 1] between which the segment from a to b
// (device pixels) lies in the box; nothing when no part of it does.
std::optional<std::pair<double, double>> SegmentInBox(const DeviceBox& box, Xpsom::Point a, Xpsom::Point b);

// Replaces cr's current path with the filled figures of an outline that
// reaches past the safe range, each cut to the visible box as a polygon:
// curves flattened, in device space, to within a tenth of a pixel where
// they can show and kept as their control polygon where they cannot, and
// every polygon clipped to the box, which keeps each figure's winding
// around every point of the box, so both fill rules fill there as before.
// The points go back to user space for cairo.
void SetFarFillPath(cairo_t* cr, const Outline& outline);

// The rectangle (in cr's user space) cut to the box of cr's clip in user
// space: whatever it holds that can show. Empty when nothing of it can.
Xpsom::Rect WithinClip(cairo_t* cr, const Xpsom::Rect& rect);

}  // namespace Brindle::Runtime::Raster
