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
#include <cstdint>
#include <cstring>
#include <utility>

#include "raster/brushes/BrushPaint.h"
#include "raster/images/Images.h"
#include "raster/brushes/TileBrush.h"

namespace Brindle::Runtime::Raster {
namespace {

bool IsWhole(double value) { return std::abs(value - std::round(value)) < 1e-4; }

// cairo hands an image pattern's matrix to pixman in 16.16 fixed point:
// magnified more than this many device pixels to an image pixel, its
// inverse scale keeps too few bits (and past 65,536, none), and the image
// would be drawn as a smear of one pixel. Such an image is sampled here.
constexpr double MostPatternMagnification = 256;

// The rectangle (user space) cut to the box of cr's clip in user space.
Xpsom::Rect WithinClipBox(cairo_t* cr, const Xpsom::Rect& rect) {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    const double left = std::max(rect.x, x1), top = std::max(rect.y, y1);
    const double right = std::min(rect.x + rect.width, x2), bottom = std::min(rect.y + rect.height, y2);
    return {left, top, std::max(0.0, right - left), std::max(0.0, bottom - top)};
}

// The device pixels one image pixel spans along the longer of its axes.
double Magnification(cairo_t* target, const cairo_matrix_t& toPixels) {
    cairo_matrix_t fromPixels = toPixels;
    if (cairo_matrix_invert(&fromPixels) != CAIRO_STATUS_SUCCESS) return 0;
    double xx = 1, xy = 0, yx = 0, yy = 1;
    cairo_matrix_transform_distance(&fromPixels, &xx, &xy);
    cairo_matrix_transform_distance(&fromPixels, &yx, &yy);
    cairo_user_to_device_distance(target, &xx, &xy);
    cairo_user_to_device_distance(target, &yx, &yy);
    return std::max(std::hypot(xx, xy), std::hypot(yx, yy));
}

// Paints the pixels of `image` within `area` (whole pixels of the image)
// magnified through `toPixels` (user space to image pixels), bilinearly
// and padded at the area's edges as cairo's pattern would be, computed in
// double precision for each device pixel of the clip's box.
void PaintMagnified(cairo_t* target, const DecodedImage& image, const cairo_matrix_t& toPixels, int areaLeft,
                    int areaTop, int areaRight, int areaBottom, double alpha, RenderContext& context) {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cairo_clip_extents(target, &x1, &y1, &x2, &y2);
    double left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
    for (auto [x, y] : {std::pair{x1, y1}, {x2, y1}, {x1, y2}, {x2, y2}}) {
        cairo_user_to_device(target, &x, &y);
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
    }
    // The clip lies on the surface drawn on, whose sides are at most
    // MaxImageSide: anything larger is not a box to fill.
    if (!(right - left >= 1 && bottom - top >= 1 && right - left <= MaxImageSide && bottom - top <= MaxImageSide))
        return;
    const int boxLeft = static_cast<int>(std::floor(left)), boxTop = static_cast<int>(std::floor(top));
    const int width = static_cast<int>(std::ceil(right)) - boxLeft, height = static_cast<int>(std::ceil(bottom)) - boxTop;
    const MemoryBudget::Reservation memory = ReserveGroup(target, context, "a magnified image");
    SurfacePtr out(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    if (cairo_surface_status(out.get()) != CAIRO_STATUS_SUCCESS) Fail(E_OUTOFMEMORY, "no memory for a magnified image");

    // Device pixels to image pixels.
    cairo_matrix_t deviceToPixels;
    cairo_get_matrix(target, &deviceToPixels);
    if (cairo_matrix_invert(&deviceToPixels) != CAIRO_STATUS_SUCCESS) return;
    cairo_matrix_multiply(&deviceToPixels, &deviceToPixels, &toPixels);

    cairo_surface_t* source = image.surface.get();
    cairo_surface_flush(source);
    const unsigned char* data = cairo_image_surface_get_data(source);
    const int stride = cairo_image_surface_get_stride(source);
    const bool opaque = cairo_image_surface_get_format(source) == CAIRO_FORMAT_RGB24;
    const auto pixel = [&](int x, int y) {
        std::uint32_t value;
        std::memcpy(&value, data + static_cast<std::ptrdiff_t>(y) * stride + 4 * x, 4);
        return opaque ? value | 0xFF000000u : value;
    };
    unsigned char* rows = cairo_image_surface_get_data(out.get());
    const int outStride = cairo_image_surface_get_stride(out.get());
    for (int row = 0; row < height; ++row) {
        auto* line = reinterpret_cast<std::uint32_t*>(rows + static_cast<std::ptrdiff_t>(row) * outStride);
        for (int column = 0; column < width; ++column) {
            double u = boxLeft + column + 0.5, v = boxTop + row + 0.5;
            cairo_matrix_transform_point(&deviceToPixels, &u, &v);
            // Pixel centres lie at half-integers; past the area's edge
            // the edge pixel continues (cairo's PAD).
            const double fx = std::clamp(u - 0.5, double(areaLeft), double(areaRight - 1));
            const double fy = std::clamp(v - 0.5, double(areaTop), double(areaBottom - 1));
            if (!std::isfinite(fx) || !std::isfinite(fy)) {
                line[column] = 0;
                continue;
            }
            const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
            const int x1 = std::min(x0 + 1, areaRight - 1), y1 = std::min(y0 + 1, areaBottom - 1);
            const double tx = fx - x0, ty = fy - y0;
            const std::uint32_t a = pixel(x0, y0), b = pixel(x1, y0), c = pixel(x0, y1), d = pixel(x1, y1);
            std::uint32_t mixed = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                const auto channel = [shift](std::uint32_t p) { return static_cast<double>(p >> shift & 0xFF); };
                const double top = channel(a) + (channel(b) - channel(a)) * tx;
                const double bottom = channel(c) + (channel(d) - channel(c)) * tx;
                mixed |= static_cast<std::uint32_t>(std::lround(top + (bottom - top) * ty)) << shift;
            }
            line[column] = mixed;
        }
        if (context.checkContinue) context.checkContinue();
    }
    cairo_surface_mark_dirty(out.get());
    SavedState saved(target);
    cairo_identity_matrix(target);
    cairo_set_source_surface(target, out.get(), boxLeft, boxTop);
    cairo_paint_with_alpha(target, alpha);
}

// The pixels the viewbox shows when its edges fall on pixel edges (a
// sub-surface, so that sampling near its edges never reaches the pixels
// around it), or the whole image.
struct Pixels {
    SurfacePtr surface;  // null: the whole image
    double x = 0;        // the first pixel's position in the image
    double y = 0;
    double width = 0;    // pixels
    double height = 0;
};

Pixels ViewboxPixels(const DecodedImage& image, const Xpsom::Rect& viewbox) {
    const double left = std::max(0.0, viewbox.x * image.dpiX / 96);
    const double top = std::max(0.0, viewbox.y * image.dpiY / 96);
    const double right = std::min<double>(image.width, (viewbox.x + viewbox.width) * image.dpiX / 96);
    const double bottom = std::min<double>(image.height, (viewbox.y + viewbox.height) * image.dpiY / 96);
    if (!(right > left) || !(bottom > top) || !IsWhole(left) || !IsWhole(top) || !IsWhole(right) || !IsWhole(bottom))
        return {};
    // A viewbox within a hair of one pixel edge holds no whole pixel.
    if (!(std::round(right) > std::round(left)) || !(std::round(bottom) > std::round(top))) return {};
    if (std::round(left) == 0 && std::round(top) == 0 && std::round(right) == image.width &&
        std::round(bottom) == image.height)
        return {};
    Pixels pixels;
    pixels.x = std::round(left);
    pixels.y = std::round(top);
    pixels.width = std::round(right) - pixels.x;
    pixels.height = std::round(bottom) - pixels.y;
    pixels.surface.reset(
        cairo_surface_create_for_rectangle(image.surface.get(), pixels.x, pixels.y, pixels.width, pixels.height));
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
        // sampling never fades its edges into transparency. (The image's
        // box is first cut to the clip's: magnified far enough, its corners
        // would lie past the range of cairo's coordinates.)
        const Xpsom::Rect shown = WithinClipBox(target, {0, 0, unitsX, unitsY});
        cairo_rectangle(target, shown.x, shown.y, shown.width, shown.height);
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
        cairo_matrix_t toPixels;
        cairo_matrix_init(&toPixels, image->dpiX / 96.0 * reduction, 0, 0, image->dpiY / 96.0 * reduction,
                          -part.x, -part.y);
        if (level == 0 && Magnification(target, toPixels) > MostPatternMagnification) {
            // Sampled from the whole image, padded at the edges of the
            // viewbox's pixels where it has them.
            cairo_matrix_t toImage;
            cairo_matrix_init(&toImage, image->dpiX / 96.0, 0, 0, image->dpiY / 96.0, 0, 0);
            const int areaLeft = static_cast<int>(part.x), areaTop = static_cast<int>(part.y);
            const int areaRight = part.surface ? static_cast<int>(part.x + part.width) : image->width;
            const int areaBottom = part.surface ? static_cast<int>(part.y + part.height) : image->height;
            PaintMagnified(target, *image, toImage, areaLeft, areaTop, areaRight, areaBottom, alpha, context);
            return;
        }
        cairo_pattern_t* pattern = cairo_pattern_create_for_surface(pixels);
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
