// Which matrices count as invertible: one test, with one margin on the
// determinant, for every transform drawn through.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "runtime/raster/CairoOwners.h"

namespace Brindle::Testing {
namespace {

using Runtime::Raster::IsInvertible;

TEST(CairoMatrices, InvertibleWhenFiniteWithADeterminantPastTheMargin) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        cairo_matrix_t matrix;  // xx, yx, xy, yy, x0, y0
        bool invertible;
    };
    const Case cases[] = {
        {"identity", {1, 0, 0, 1, 0, 0}, true},
        {"turned and moved", {0, -2, 3, 0, 50, -7}, true},
        {"a determinant just past the margin", {1e-6, 0, 0, 1.1e-6, 0, 0}, true},
        {"singular", {1, 2, 2, 4, 0, 0}, false},
        {"a flat scale", {0, 0, 0, 1, 0, 0}, false},
        // cairo alone inverts a scale axis by axis, whatever its determinant.
        {"a scale whose determinant underflows", {1e-200, 0, 0, 1e-200, 0, 0}, false},
        {"a scale whose determinant overflows", {1e200, 0, 0, 1e200, 0, 0}, false},
        {"a determinant of 1e-14", {1e-7, 0, 1e-300, 1e-7, 0, 0}, false},
        {"a determinant of exactly the margin", {1e-12, 0, 0, 1, 0, 0}, false},
        {"a subnormal determinant", {1e-160, 0, 1e-300, 1e-160, 0, 0}, false},
        {"an entry not a number", {nan, 0, 0, 1, 0, 0}, false},
        {"an infinite translation", {1, 0, 0, 1, inf, 0}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsInvertible(c.matrix), c.invertible) << c.name;
}

}  // namespace
}  // namespace Brindle::Testing
