/*
 * Matrix helpers for a cairo context: UserScales measures how far its transform stretches,
 * IsInvertible screens a matrix before cairo receives it, and TransformIfInvertible composes a
 * matrix into the context only when both it and the product pass that screen.
 */
#include "raster/CairoOwners.h"

#include <algorithm>
#include <cmath>

namespace Brindle::Runtime::Raster {

// The singular values of the matrix's linear part.
void UserScales(cairo_t* cr, double& largest, double& smallest) {
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    // a, b and c are the entries of the linear part's transpose times itself; its eigenvalues mean
    // ± spread are the squared singular values, so a scale of 2 and 3 gives 3 and 2.
    const double a = m.xx * m.xx + m.yx * m.yx, b = m.xx * m.xy + m.yx * m.yy, c = m.xy * m.xy + m.yy * m.yy;
    const double mean = (a + c) / 2, spread = std::sqrt(std::max(0.0, (a - c) * (a - c) / 4 + b * b));
    largest = std::sqrt(mean + spread);
    smallest = std::sqrt(std::max(0.0, mean - spread));
}

bool IsInvertible(const cairo_matrix_t& matrix) {
    for (const double value : {matrix.xx, matrix.yx, matrix.xy, matrix.yy, matrix.x0, matrix.y0})
        if (!std::isfinite(value)) return false;
    const double determinant = matrix.xx * matrix.yy - matrix.xy * matrix.yx;
    if (!std::isfinite(determinant) || !(std::abs(determinant) > LeastDeterminant)) return false;
    cairo_matrix_t inverse = matrix;
    return cairo_matrix_invert(&inverse) == CAIRO_STATUS_SUCCESS;
}

bool TransformIfInvertible(cairo_t* cr, const cairo_matrix_t& matrix) {
    cairo_matrix_t current, combined;
    cairo_get_matrix(cr, &current);
    // The product applies matrix first, then the context's current transform.
    cairo_matrix_multiply(&combined, &matrix, &current);
    if (!IsInvertible(matrix) || !IsInvertible(combined)) return false;
    cairo_set_matrix(cr, &combined);
    return true;
}

}  // namespace Brindle::Runtime::Raster
