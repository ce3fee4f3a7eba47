#pragma once
// Brushes: PaintBrush covers an area with any XPS brush through the painter
// of its kind (Gradients.h, ImageBrush.h, VisualBrush.h), and what those
// painters share. Each painter covers cr's current clip and leaves cr's
// state as it found it.

#include <cairo.h>

#include <optional>

#include "raster/CairoOwners.h"
#include "raster/RenderContext.h"
#include "raster/images/ColorManagement.h"

namespace Brindle::Runtime::Raster {

// Covers cr's current clip with the brush, its Opacity and Transform
// included, in cr's current user space (the space of the element that uses
// the brush). `bounds` is the bounding box of the element's geometry in that
// space, the box that RelativeToBoundingBox units refer to. cr's state is the
// same afterwards. Throws a Failure when an image cannot be drawn.
void PaintBrush(cairo_t* cr, const Xpsom::Brush& brush, const Xpsom::Rect& bounds, RenderContext& context);

DeviceColor ToDeviceColor(const Xpsom::Color& color);

// What a solid colour brush paints: its colour, with its Opacity taken into
// the alpha.
DeviceColor SolidBrushColor(const Xpsom::SolidColorBrush& brush);

inline cairo_matrix_t ToCairoMatrix(const Xpsom::Matrix& m) {
    cairo_matrix_t matrix;
    cairo_matrix_init(&matrix, m.m11, m.m12, m.m21, m.m22, m.dx, m.dy);
    return matrix;
}

// The sRGB transfer curve and its inverse, on channels 0..1. LinearToSrgb
// clamps its result to 0..1 (scRGB values may lie outside it).
double LinearToSrgb(double value);
double SrgbToLinear(double value);

// Applies a brush's Transform to cr's user space. False, with cr unchanged,
// when the transform flattens everything (nothing is then to be painted).
bool ApplyBrushTransform(cairo_t* cr, const std::optional<Xpsom::Matrix>& transform);

// A point or rectangle given in RelativeToBoundingBox units, in user space.
inline Xpsom::Point FromRelative(Xpsom::Point p, const Xpsom::Rect& bounds) {
    return {bounds.x + p.x * bounds.width, bounds.y + p.y * bounds.height};
}
inline Xpsom::Rect FromRelative(const Xpsom::Rect& r, const Xpsom::Rect& bounds) {
    return {bounds.x + r.x * bounds.width, bounds.y + r.y * bounds.height, r.width * bounds.width,
            r.height * bounds.height};
}

}  // namespace Brindle::Runtime::Raster
