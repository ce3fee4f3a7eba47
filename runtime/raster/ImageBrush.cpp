// ImageBrush: the decoded image as tile content. Its units are 1/96 inch of
// the image at its own resolution: a pixel of a 300 dpi image is 96/300 of
// a unit wide.

#include <algorithm>

#include "raster/BrushPainters.h"
#include "raster/Images.h"
#include "raster/TileBrush.h"

namespace Brindle::Runtime::Raster {

void PaintImageBrush(cairo_t* cr, const Xpsom::ImageBrush& brush, const Xpsom::Rect& bounds, RenderContext& context) {
    if (!brush.imageSource || !(brush.opacity > 0)) return;
    const ImagePtr image = LoadImage(*brush.imageSource, context);
    const double unitsX = image->width * 96.0 / image->dpiX;
    const double unitsY = image->height * 96.0 / image->dpiY;
    TileContent content;
    content.extent = {0, 0, unitsX, unitsY};
    content.draw = [&image, unitsX, unitsY](cairo_t* target, double alpha) {
        SavedState saved(target);
        // Clipped to the image, and padded inside it, so that bilinear
        // sampling never fades its edges into transparency.
        cairo_rectangle(target, 0, 0, unitsX, unitsY);
        cairo_clip(target);
        cairo_pattern_t* pattern = cairo_pattern_create_for_surface(image->surface.get());
        cairo_matrix_t toPixels;
        cairo_matrix_init_scale(&toPixels, image->dpiX / 96.0, image->dpiY / 96.0);
        cairo_pattern_set_matrix(pattern, &toPixels);
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
        cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
        cairo_set_source(target, pattern);
        cairo_pattern_destroy(pattern);
        cairo_paint_with_alpha(target, alpha);
    };
    PaintTileBrush(cr, brush, bounds, content, context);
}

}  // namespace Brindle::Runtime::Raster
