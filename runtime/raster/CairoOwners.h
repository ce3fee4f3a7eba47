#pragma once
// Owners of cairo's objects and of its drawing state, so that every way out
// of a drawing step (a cancellation unwinds through all of them) gives them
// back.

#include <cairo.h>

#include <memory>

namespace Brindle::Runtime::Raster {

struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextDeleter {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
struct PatternDeleter {
    void operator()(cairo_pattern_t* pattern) const { cairo_pattern_destroy(pattern); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using ContextPtr = std::unique_ptr<cairo_t, ContextDeleter>;
using PatternPtr = std::unique_ptr<cairo_pattern_t, PatternDeleter>;

// cairo_save now, cairo_restore at the end of the scope.
class SavedState {
public:
    explicit SavedState(cairo_t* cr) : cr(cr) { cairo_save(cr); }
    ~SavedState() { cairo_restore(cr); }
    SavedState(const SavedState&) = delete;
    SavedState& operator=(const SavedState&) = delete;

private:
    cairo_t* cr;
};

// The two scales of cr's user space in device pixels: the longest and the
// shortest length that a unit vector becomes.
void UserScales(cairo_t* cr, double& largest, double& smallest);

// A matrix whose determinant is no larger than this in size all but
// flattens what it maps: an element, brush or glyph drawn through it is
// skipped, as through a singular one.
inline constexpr double LeastDeterminant = 1e-12;

// Whether the matrix can be cairo's transform or a pattern's matrix: its
// entries are finite, its determinant finite and larger than
// LeastDeterminant in size, and cairo inverts it. The one test for every
// transform drawn through: cairo's own (which inverts a scale axis by axis,
// whatever its determinant) passes scales whose determinant underflows,
// which cairo_set_matrix then refuses, leaving the context in an error.
bool IsInvertible(const cairo_matrix_t& matrix);

// Multiplies `matrix` into cr's transform when the product passes
// IsInvertible; else false, and cr is unchanged. The product is what cairo
// checks: a transform that is invertible alone may not be once combined.
bool TransformIfInvertible(cairo_t* cr, const cairo_matrix_t& matrix);

}  // namespace Brindle::Runtime::Raster
