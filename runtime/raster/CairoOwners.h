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

// Whether the matrix can be cairo's transform or a pattern's matrix: its
// entries are finite and cairo inverts it. A caller that wants a margin
// against transforms that all but flatten what they map gives
// `leastDeterminant`: the determinant must then also be finite and larger
// than that in size. (Without one, a scale whose determinant under- or
// overflows passes, as cairo inverts a scale axis by axis.)
bool IsInvertible(const cairo_matrix_t& matrix, double leastDeterminant = 0);

}  // namespace Brindle::Runtime::Raster
