#pragma once
// The walk of a page's tree onto a cairo context: Canvas, Path and Glyphs
// elements with their RenderTransform, Clip, Opacity and OpacityMask.

#include <cairo.h>

#include "raster/RenderContext.h"

namespace Brindle::Runtime::Raster {

class Painter {
public:
    // `minimalLineWidth`: no stroke is drawn thinner than this many device
    // pixels (0: no minimum). The painter fills context.drawElement and
    // keeps a reference to the context.
    Painter(RenderContext& context, double minimalLineWidth);
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;

    // Draws the page's elements in cr's current user space (the page's own
    // space, 1/96 inch units).
    void DrawPage(cairo_t* cr, const Xpsom::FixedPage& page);

    // Draws one element in cr's current user space, with everything the
    // element carries. cr's state is the same afterwards.
    void DrawElement(cairo_t* cr, const Xpsom::Element& element);

private:
    void DrawCanvas(cairo_t* cr, const Xpsom::Canvas& canvas);
    void DrawPath(cairo_t* cr, const Xpsom::Path& path);
    void DrawGlyphs(cairo_t* cr, const Xpsom::Glyphs& glyphs);

    RenderContext& context;
    const double minimalLineWidth;
};

}  // namespace Brindle::Runtime::Raster
