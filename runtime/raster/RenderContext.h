#pragma once
// What every room of the rasterizer shares while one page is drawn onto a
// cairo surface: the device scale and rendering modes, the caller's check
// whether to go on, the walk's entry for a VisualBrush's visual, and the
// job's caches.
//
// The painter (Painter.h) walks the tree. A solid colour is filled or
// stroked directly; any other brush covers an area that the painter sets as
// cairo's clip (a fill's outline, the group of an opacity mask) through
// PaintBrush (brushes/BrushPaint.h), and a stroke takes such a brush,
// painted into a group of its own, as its source.

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "com/Status.h"
#include "raster/MemoryBudget.h"
#include "xpsom/Elements.h"

namespace Brindle::Runtime::Raster {

class FontCache;   // text/FontCache.h
class ImageCache;  // images/ImageCache.h
struct GradientRamps;  // brushes/Gradients.h

// What the pages of one job share: fonts read once, images decoded once,
// the job's memory budget and the CPU time a page may take to draw
// (PageTime.h). Each may be null: no text is drawn without fonts, images
// are decoded for each use without a cache, and nothing is held to a
// budget without one; a page time of 0 bounds nothing.
struct JobCaches {
    std::shared_ptr<FontCache> fonts;
    std::shared_ptr<ImageCache> images;
    std::shared_ptr<MemoryBudget> budget;
    double pageSeconds = 0;
};

struct RenderContext {
    // Device pixels per unit of the page's space (dpi / 96).
    double deviceScale = 1;
    cairo_antialias_t antialias = CAIRO_ANTIALIAS_DEFAULT;
    // The rendering mode of glyph runs, which may differ from the rest.
    cairo_antialias_t textAntialias = CAIRO_ANTIALIAS_DEFAULT;
    // Asks the caller whether to go on and throws a Failure with
    // HRESULT_FROM_WIN32(ERROR_PRINT_CANCELLED) when it refuses. Cheap:
    // call it freely inside long loops.
    std::function<void()> checkContinue;
    // Draws one element (a VisualBrush's Visual) in cr's current user space,
    // with everything the element itself carries (transform, clip, opacity).
    std::function<void(cairo_t* cr, const Xpsom::Element& element)> drawElement;
    JobCaches caches;
    // The page's resampled gradients, made by the first brush that needs it.
    std::shared_ptr<GradientRamps> gradientRamps;
    // The elements that visual brushes may still draw on this page, each
    // drawing of a brush's Visual taking its elements from it
    // (brushes/VisualBrush.h): brushes that paint each other can multiply
    // a few kilobytes of markup into billions of elements.
    std::uint64_t visualBrushAllowance = UINT64_MAX;
    // How many elements are being drawn, each inside the one before
    // (Painter::DrawElement).
    int drawDepth = 0;
};

// Holds against the job's budget the surface that cairo_push_group is about
// to make: 4 bytes a pixel over the current clip's device extents. Groups
// nest as deep as the markup (opacity, masks, visual brushes), so a page of
// many nested groups ends with E_OUTOFMEMORY instead of taking gigabytes.
// `what` names the group in the reason ("an opacity group").
MemoryBudget::Reservation ReserveGroup(cairo_t* cr, const RenderContext& context, const char* what);

}  // namespace Brindle::Runtime::Raster
