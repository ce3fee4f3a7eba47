// ImageBrush: the decoded image as tile content. Its units are 1/96 inch of
// the image at its own resolution: a pixel of a 300 dpi image is 96/300 of
// a unit wide.

#include <algorithm>
#include <cmath>

#include "raster/BrushPainters.h"
#include "raster/Images.h"
#include "raster/TileBrush.h"

namespace Brindle::Runtime::Raster {
namespace {

bool IsWhole(double value) { return std::abs(value - std::round(value)) < 1e-4; }

// The pixels the viewbox shows when its edges fall on pixel edges (a
// sub-surface, so that sampling near its edges never reaches the pixels
// around it), or the whole image.
struct Pixels {
    SurfacePtr surface;  // null: the whole image
    double x = 0;        // the first pixel's position in the image
    double y = 0;
};

Pixels ViewboxPixels(const DecodedImage& image, const Xpsom::Rect& viewbox) {
    const double left = std::max(0.0, viewbox.x * image.dpiX / 96);
    const double top = std::max(0.0, viewbox.y * image.dpiY / 96);
    const double right = std::min<double>(image.width, (viewbox.x + viewbox.width) * image.dpiX / 96);
    const double bottom = std::min<double>(image.height, (viewbox.y + viewbox.height) * image.dpiY / 96);
    if (!(right > left) || !(bottom > top) || !IsWhole(left) || !IsWhole(top) || !IsWhole(right) || !IsWhole(bottom))
        return {};
    if (std::round(left) == 0 && std::round(top) == 0 && std::round(right) == image.width &&
        std::round(bottom) == image.height)
        return {};
    Pixels pixels;
    pixels.x = std::round(left);
    pixels.y = std::round(top);
    pixels.surface.reset(cairo_surface_create_for_rectangle(image.surface.get(), pixels.x, pixels.y,
                                                            std::round(right) - pixels.x,
                                                            std::round(bottom) - pixels.y));
    if (cairo_surface_status(pixels.surface.get()) != CAIRO_STATUS_SUCCESS) return {};
    return pixels;
}

}  // namespace

void PaintImageBrush(cairo_t* cr, const Xpsom::ImageBrush& brush, const Xpsom::Rect& bounds, RenderContext& context) {
    if (!brush.imageSource || !(brush.opacity > 0)) return;
    const ImagePtr image = LoadImage(*brush.imageSource, context);
    const double unitsX = image->width * 96.0 / image->dpiX;
    const double unitsY = image->height * 96.0 / image->dpiY;
    TileContent content;
    content.extent = {0, 0, unitsX, unitsY};
    content.draw = [&image, unitsX, unitsY](cairo_t* target, double alpha, const Xpsom::Rect& viewbox) {
        SavedState saved(target);
        // Clipped to the image, and padded inside it, so that bilinear
        // sampling never fades its edges into transparency.
        cairo_rectangle(target, 0, 0, unitsX, unitsY);
        cairo_clip(target);
        const Pixels part = ViewboxPixels(*image, viewbox);
        cairo_pattern_t* pattern = cairo_pattern_create_for_surface(part.surface ? part.surface.get() : image->surface.get());
        cairo_matrix_t toPixels;
        cairo_matrix_init(&toPixels, image->dpiX / 96.0, 0, 0, image->dpiY / 96.0, -part.x, -part.y);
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
