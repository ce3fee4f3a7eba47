// ImageBrush: the decoded image as tile content. Its units are 1/96 inch of
// the image at its own resolution: a pixel of a 300 dpi image is 96/300 of
// a unit wide.
//
// The image is decoded only when it is drawn, when the device size it is
// drawn at is known: a JPEG is decoded at the smallest scale M/8 that still
// gives a pixel for each device pixel it covers (a 4000 x 6000 photo printed
// 4 x 6 in at 300 dpi decodes at 3/8), and what is left of the reduction is
// made by 2 x 2 box halvings and cairo's GOOD filter over less than a factor
// of two, never by a wide filter over the full image.

#include "raster/brushes/ImageBrush.h"

#include <algorithm>
#include <cmath>

#include "raster/brushes/BrushPaint.h"
#include "raster/images/Images.h"
#include "raster/brushes/TileBrush.h"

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

// How many times the image may be halved before it is drawn: while at least
// two image pixels would still fall on a device pixel in both directions.
// Sampling a much larger image onto the device costs cairo a wide filter on
// every device pixel; the halvings are made once and kept with the image.
int ReductionLevel(cairo_t* target, const DecodedImage& image) {
    double xx = 96.0 / image.dpiX, xy = 0;  // one image pixel along each axis, in device pixels
    double yx = 0, yy = 96.0 / image.dpiY;
    cairo_user_to_device_distance(target, &xx, &xy);
    cairo_user_to_device_distance(target, &yx, &yy);
    const double devicePixelsPerPixel = std::max(std::hypot(xx, xy), std::hypot(yx, yy));
    if (!(devicePixelsPerPixel > 0) || !std::isfinite(devicePixelsPerPixel)) return 0;
    double pixelsPerDevicePixel = 1 / devicePixelsPerPixel;
    int level = 0;
    int width = image.width, height = image.height;
    while (pixelsPerDevicePixel >= 2 && (width > 1 || height > 1)) {
        pixelsPerDevicePixel /= 2;
        width = (width + 1) / 2;
        height = (height + 1) / 2;
        ++level;
    }
    return level;
}

}  // namespace

void PaintImageBrush(cairo_t* cr, const Xpsom::ImageBrush& brush, const Xpsom::Rect& bounds, RenderContext& context) {
    if (!brush.imageSource || !(brush.opacity > 0)) return;
    const ImageFile file = OpenImage(*brush.imageSource, context);
    const double unitsX = file.width * 96.0 / file.dpiX;
    const double unitsY = file.height * 96.0 / file.dpiY;
    TileContent content;
    content.extent = {0, 0, unitsX, unitsY};
    const DecodeProgress progress = [&context] {
        if (context.checkContinue) context.checkContinue();
    };
    content.draw = [&](cairo_t* target, double alpha, const Xpsom::Rect& viewbox) {
        SavedState saved(target);
        // Clipped to the image, and padded inside it, so that bilinear
        // sampling never fades its edges into transparency.
        cairo_rectangle(target, 0, 0, unitsX, unitsY);
        cairo_clip(target);
        // The device pixels the whole image spans along its own axes.
        double wx = unitsX, wy = 0, hx = 0, hy = unitsY;
        cairo_user_to_device_distance(target, &wx, &wy);
        cairo_user_to_device_distance(target, &hx, &hy);
        const int eighths = ChooseDecodeEighths(file.width, file.height, std::hypot(wx, wy), std::hypot(hx, hy));
        const ImagePtr image = LoadImage(file, eighths, context);
        const int level = ReductionLevel(target, *image);
        const Pixels part = level == 0 ? ViewboxPixels(*image, viewbox) : Pixels{};
        cairo_surface_t* reduced = ReducedImage(*image, level, progress);
        // Each reduced pixel covers exactly 2^level pixels of the image a
        // side; where an odd size was rounded up, the extra half pixel lies
        // past the image's edge, outside the clip.
        const double reduction = std::ldexp(1.0, -level);
        cairo_surface_t* pixels = part.surface ? part.surface.get() : reduced;
        cairo_pattern_t* pattern = cairo_pattern_create_for_surface(pixels);
        cairo_matrix_t toPixels;
        cairo_matrix_init(&toPixels, image->dpiX / 96.0 * reduction, 0, 0, image->dpiY / 96.0 * reduction,
                          -part.x, -part.y);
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
