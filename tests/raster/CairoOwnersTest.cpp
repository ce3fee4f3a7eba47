// Which matrices count as invertible, with and without a margin on the
// determinant: the painter's transforms take cairo's own test, brushes a
// margin of 1e-12, cached glyphs a determinant that is a normal number.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "runtime/raster/CairoOwners.h"
#include "runtime/raster/brushes/BrushPaint.h"

namespace Brindle::Testing {
namespace {

using Runtime::Raster::IsInvertible;
using Runtime::Raster::LeastBrushDeterminant;

TEST(CairoMatrices, InvertibleAsCairoSaysUnlessAMarginOnTheDeterminantIsAsked) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const double largestSubnormal = std::numeric_limits<double>::min() - std::numeric_limits<double>::denorm_min();
    struct Case {
        const char* name;
        cairo_matrix_t matrix;     // xx, yx, xy, yy, x0, y0
        bool plain, brush, glyph;  // without a margin, LeastBrushDeterminant, no subnormal
    };
    const Case cases[] = {
        {"identity", {1, 0, 0, 1, 0, 0}, true, true, true},
        {"turned and moved", {0, -2, 3, 0, 50, -7}, true, true, true},
        {"singular", {1, 2, 2, 4, 0, 0}, false, false, false},
        {"a flat scale", {0, 0, 0, 1, 0, 0}, false, false, false},
        // cairo inverts a scale axis by axis, whatever its determinant.
        {"a scale whose determinant underflows", {1e-200, 0, 0, 1e-200, 0, 0}, true, false, false},
        {"a scale whose determinant overflows", {1e200, 0, 0, 1e200, 0, 0}, true, false, false},
        {"a determinant of 1e-14", {1e-7, 0, 1e-300, 1e-7, 0, 0}, true, false, true},
        {"a determinant of exactly the brushes' margin", {1e-12, 0, 0, 1, 0, 0}, true, false, true},
        {"a subnormal determinant", {1e-160, 0, 1e-300, 1e-160, 0, 0}, true, false, false},
        {"an entry not a number", {nan, 0, 0, 1, 0, 0}, false, false, false},
        {"an infinite translation", {1, 0, 0, 1, inf, 0}, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsInvertible(c.matrix), c.plain) << c.name;
        EXPECT_EQ(IsInvertible(c.matrix, LeastBrushDeterminant), c.brush) << c.name;
        EXPECT_EQ(IsInvertible(c.matrix, largestSubnormal), c.glyph) << c.name;
    }
}

}  // namespace
}  // namespace Brindle::Testing
