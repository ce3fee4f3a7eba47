// Viewbox, Viewport and TileMode of image and visual brushes.
//
// TileMode None draws the content straight through the viewbox-to-viewport
// map, clipped to the viewport, so its edges are as sharp as the clip.
// The tiled modes draw one period of the pattern into a surface at about
// the device resolution of the viewport and let cairo repeat it. cairo's
// REFLECT mirrors both axes at once, so every flip mode builds its mirrored
// copies into the period itself (2 x 1 for FlipX, 1 x 2 for FlipY, 2 x 2
// for FlipXY) and repeats that.


#include "raster/brushes/TileBrush.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "raster/brushes/BrushPaint.h"

namespace Brindle::Runtime::Raster {
namespace {

// The largest tile surface drawn (with its mirrored copies), per side and
// in all: a viewport larger than this on the device is drawn at a lower
// resolution and scaled up.
constexpr double MaxTileSide = 8192;
constexpr double MaxTilePixels = 16.0 * 1024 * 1024;


bool IsUsable(const Xpsom::Rect& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height) &&
           r.width > 0 && r.height > 0;
}

// Maps the viewbox (content units) onto the viewport (user space).
cairo_matrix_t ViewboxToViewport(const Xpsom::Rect& viewbox, const Xpsom::Rect& viewport) {
    cairo_matrix_t m;
    const double sx = viewport.width / viewbox.width;
    const double sy = viewport.height / viewbox.height;
    cairo_matrix_init(&m, sx, 0, 0, sy, viewport.x - viewbox.x * sx, viewport.y - viewbox.y * sy);
    return m;
}

void PaintUntiled(cairo_t* cr, const Xpsom::Rect& viewbox, const Xpsom::Rect& viewport, const TileContent& content,
                  double alpha) {
    // The viewport cut to the clip's box first: a vast one would have
    // corners past the range of cairo's coordinates.
    double left = 0, top = 0, right = 0, bottom = 0;
    cairo_clip_extents(cr, &left, &top, &right, &bottom);
    left = std::max(left, viewport.x);
    top = std::max(top, viewport.y);
    right = std::min(right, viewport.x + viewport.width);
    bottom = std::min(bottom, viewport.y + viewport.height);
    if (!(right > left && bottom > top)) return;
    cairo_rectangle(cr, left, top, right - left, bottom - top);
    cairo_clip(cr);
    if (!TransformIfInvertible(cr, ViewboxToViewport(viewbox, viewport))) return;
    content.draw(cr, alpha, viewbox);
}

// The device pixels a user-space distance vector spans.
double DeviceLength(cairo_t* cr, double dx, double dy) {
    cairo_user_to_device_distance(cr, &dx, &dy);
    return std::hypot(dx, dy);
}

// A period of the pattern thinner than a device pixel (tiles of a
// millionth of a unit, a skew of a million) shows as the average colour of
// its tile: the content drawn small once and averaged, painted flat. (cairo
// would hand pixman a pattern matrix past its 16.16 range and fail as if
// out of memory.) Mirrored copies share the tile's average.
void PaintAverage(cairo_t* cr, const Xpsom::Rect& viewbox, const TileContent& content, double alpha) {
    constexpr int side = 16;
    SurfacePtr tile(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side));
    if (cairo_surface_status(tile.get()) != CAIRO_STATUS_SUCCESS) Fail(E_OUTOFMEMORY, "no memory for a brush tile");
    {
        ContextPtr tileCr(cairo_create(tile.get()));
        cairo_scale(tileCr.get(), side / viewbox.width, side / viewbox.height);
        cairo_translate(tileCr.get(), -viewbox.x, -viewbox.y);
        content.draw(tileCr.get(), 1, viewbox);
    }
    cairo_surface_flush(tile.get());
    const unsigned char* data = cairo_image_surface_get_data(tile.get());
    const int stride = cairo_image_surface_get_stride(tile.get());
    double sum[4] = {0, 0, 0, 0};  // premultiplied blue, green, red, alpha
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            std::uint32_t pixel;
            std::memcpy(&pixel, data + y * stride + 4 * x, 4);
            for (int c = 0; c < 4; ++c) sum[c] += pixel >> (8 * c) & 0xFF;
        }
    const double a = sum[3] / (255.0 * side * side);
    if (!(a > 0)) return;
    const double scale = 255.0 * side * side * a;  // back to straight colour, 0..1
    cairo_set_source_rgba(cr, sum[2] / scale, sum[1] / scale, sum[0] / scale, a);
    cairo_paint_with_alpha(cr, alpha);
}

void PaintTiled(cairo_t* cr, Xpsom::TileMode mode, const Xpsom::Rect& viewbox, const Xpsom::Rect& tileViewport,
                const TileContent& content, double alpha, RenderContext& context) {
    // One tile's sides on the device: a period thinner than a pixel across
    // either shows as its tile's average colour.
    double ax = tileViewport.width, ay = 0, bx = 0, by = tileViewport.height;
    cairo_user_to_device_distance(cr, &ax, &ay);
    cairo_user_to_device_distance(cr, &bx, &by);
    const double area = std::abs(ax * by - ay * bx);
    if (!(area / std::max(std::hypot(ax, ay), std::hypot(bx, by)) >= 1)) {
        PaintAverage(cr, viewbox, content, alpha);
        return;
    }
    double width = std::ceil(DeviceLength(cr, tileViewport.width, 0) - 1e-6);
    double height = std::ceil(DeviceLength(cr, 0, tileViewport.height) - 1e-6);
    if (!std::isfinite(width) || !std::isfinite(height)) return;
    const bool flipX = mode == Xpsom::TileMode::FlipX || mode == Xpsom::TileMode::FlipXY;
    const bool flipY = mode == Xpsom::TileMode::FlipY || mode == Xpsom::TileMode::FlipXY;
    const int copiesX = flipX ? 2 : 1;
    const int copiesY = flipY ? 2 : 1;
    // The pattern repeats every period (with its mirrored copies): moved
    // by whole periods to the clip's corner, the viewport gives the same
    // tiling with a small translation, which pixman holds in 16.16 fixed
    // point (a viewport at 10^8 units would be drawn as nothing).
    Xpsom::Rect viewport = tileViewport;
    {
        double left = 0, top = 0, right = 0, bottom = 0;
        cairo_clip_extents(cr, &left, &top, &right, &bottom);
        const double periodX = viewport.width * copiesX, periodY = viewport.height * copiesY;
        const double shiftX = std::floor((viewport.x - left) / periodX) * periodX;
        const double shiftY = std::floor((viewport.y - top) / periodY) * periodY;
        if (std::isfinite(shiftX)) viewport.x -= shiftX;
        if (std::isfinite(shiftY)) viewport.y -= shiftY;
    }
    width = std::clamp(width, 1.0, MaxTileSide / copiesX);
    height = std::clamp(height, 1.0, MaxTileSide / copiesY);
    const double pixelsPerCopy = MaxTilePixels / (copiesX * copiesY);
    if (width * height > pixelsPerCopy) {
        const double shrink = std::sqrt(pixelsPerCopy / (width * height));
        width = std::max(1.0, std::floor(width * shrink));
        height = std::max(1.0, std::floor(height * shrink));
    }

    // Tiles nest as deep as the brushes' visuals do, each held while the
    // ones inside it are drawn: each is held against the job's budget like
    // a group.
    const int tileWidth = static_cast<int>(width) * copiesX;
    const int tileHeight = static_cast<int>(height) * copiesY;
    MemoryBudget::Reservation memory;
    if (context.caches.budget)
        memory = context.caches.budget->Reserve(std::uint64_t{4} * static_cast<std::uint64_t>(tileWidth) *
                                                    static_cast<std::uint64_t>(tileHeight),
                                                "a brush tile of " + std::to_string(tileWidth) + " x " +
                                                    std::to_string(tileHeight) + " pixels");
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> tile(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, tileWidth, tileHeight));
    if (cairo_surface_status(tile.get()) != CAIRO_STATUS_SUCCESS)
        Fail(E_OUTOFMEMORY, "no memory for a brush tile");
    {
        ContextPtr tileCr(cairo_create(tile.get()));
        cairo_set_antialias(tileCr.get(), cairo_get_antialias(cr));
        for (int qy = 0; qy < copiesY; ++qy) {
            for (int qx = 0; qx < copiesX; ++qx) {
                cairo_t* t = tileCr.get();
                SavedState saved(t);
                cairo_rectangle(t, qx * width, qy * height, width, height);
                cairo_clip(t);
                // The second copy along a flipped axis is the first mirrored
                // about the line between them.
                cairo_translate(t, qx ? 2 * width : 0, qy ? 2 * height : 0);
                cairo_scale(t, qx ? -1 : 1, qy ? -1 : 1);
                cairo_scale(t, width / viewbox.width, height / viewbox.height);
                cairo_translate(t, -viewbox.x, -viewbox.y);
                content.draw(t, 1, viewbox);
            }
            if (context.checkContinue) context.checkContinue();
        }
    }
    cairo_surface_flush(tile.get());

    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(tile.get());
    cairo_matrix_t toTile;
    cairo_matrix_init(&toTile, width / viewport.width, 0, 0, height / viewport.height,
                      -viewport.x * width / viewport.width, -viewport.y * height / viewport.height);
    cairo_pattern_set_matrix(pattern, &toTile);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
    cairo_set_source(cr, pattern);
    cairo_pattern_destroy(pattern);
    cairo_paint_with_alpha(cr, alpha);
}

}  // namespace

void PaintTileBrush(cairo_t* cr, const Xpsom::TileBrushCommon& brush, const Xpsom::Rect& bounds,
                    const TileContent& content, RenderContext& context) {
    const double alpha = std::clamp(brush.opacity, 0.0, 1.0);
    if (!(alpha > 0)) return;
    Xpsom::Rect viewbox = brush.viewbox;
    if (brush.viewboxUnits == Xpsom::MappingMode::RelativeToBoundingBox)
        viewbox = FromRelative(viewbox, content.extent);
    Xpsom::Rect viewport = brush.viewport;
    if (brush.viewportUnits == Xpsom::MappingMode::RelativeToBoundingBox) viewport = FromRelative(viewport, bounds);
    // A viewbox or viewport without area shows nothing.
    if (!IsUsable(viewbox) || !IsUsable(viewport)) return;

    SavedState saved(cr);
    if (!ApplyBrushTransform(cr, brush.transform)) return;
    // Where the area to cover lies inside one viewport, the tile is never
    // repeated: drawn straight, it keeps the content's own resolution.
    double left = 0, top = 0, right = 0, bottom = 0;
    cairo_clip_extents(cr, &left, &top, &right, &bottom);
    const bool insideOneTile = left >= viewport.x && top >= viewport.y && right <= viewport.x + viewport.width &&
                               bottom <= viewport.y + viewport.height;
    if (brush.tileMode == Xpsom::TileMode::None || insideOneTile)
        PaintUntiled(cr, viewbox, viewport, content, alpha);
    else
        PaintTiled(cr, brush.tileMode, viewbox, viewport, content, alpha, context);
}

}  // namespace Brindle::Runtime::Raster
