#pragma once
// One painter per XPS brush kind, behind PaintBrush, and what they share.
// Each covers cr's current clip and leaves cr's state as it found it.

#include <cairo.h>

#include <optional>

#include "raster/CairoOwners.h"
#include "raster/RenderContext.h"

namespace Brindle::Runtime::Raster {

void PaintSolidColorBrush(cairo_t* cr, const Xpsom::SolidColorBrush& brush);
void PaintLinearGradientBrush(cairo_t* cr, const Xpsom::LinearGradientBrush& brush, const Xpsom::Rect& bounds);
void PaintRadialGradientBrush(cairo_t* cr, const Xpsom::RadialGradientBrush& brush, const Xpsom::Rect& bounds);
void PaintImageBrush(cairo_t* cr, const Xpsom::ImageBrush& brush, const Xpsom::Rect& bounds, RenderContext& context);
void PaintVisualBrush(cairo_t* cr, const Xpsom::VisualBrush& brush, const Xpsom::Rect& bounds, RenderContext& context);

inline cairo_matrix_t ToCairoMatrix(const Xpsom::Matrix& m) {
    cairo_matrix_t matrix;
    cairo_matrix_init(&matrix, m.m11, m.m12, m.m21, m.m22, m.dx, m.dy);
    return matrix;
}

// Whether the matrix can be inverted (and so used as a transform or a
// pattern matrix, which cairo requires).
bool IsInvertible(const cairo_matrix_t& matrix);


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
