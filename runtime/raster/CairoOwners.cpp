#include "raster/CairoOwners.h"

#include <algorithm>
#include <cmath>

namespace Brindle::Runtime::Raster {

// The singular values of the matrix's linear part.
void UserScales(cairo_t* cr, double& largest, double& smallest) {
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    const double a = m.xx * m.xx + m.yx * m.yx, b = m.xx * m.xy + m.yx * m.yy, c = m.xy * m.xy + m.yy * m.yy;
    const double mean = (a + c) / 2, spread = std::sqrt(std::max(0.0, (a - c) * (a - c) / 4 + b * b));
    largest = std::sqrt(mean + spread);
    smallest = std::sqrt(std::max(0.0, mean - spread));
}

}  // namespace Brindle::Runtime::Raster
