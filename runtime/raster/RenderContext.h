#pragma once
// What the element painter and the brush painter share while one page is
// drawn onto a cairo surface.
//
// The painter walks the tree; for every fill, stroke and opacity mask it
// sets the area to cover as cairo's clip (or, for a stroke, draws into a
// group) and asks PaintBrush to cover that area with the brush.

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Codes.h"
#include "raster/MemoryBudget.h"
#include "xpsom/Elements.h"

namespace Brindle::Runtime::Raster {

// Ends the drawing of a page: the status it ends with and a reason that
// names the part or element at fault. Thrown inside the rasterizer only and
// caught at its COM boundary.
struct DrawFailure {
    HRESULT status;
    std::string reason;
};

// The decoded images of one job, reused by all its pages (Images.h). Made
// once per job and shared by every page's RenderContext; its bound is
// BRINDLE_IMAGE_CACHE_MB MiB (8 when unset).
class BrushCache;
std::shared_ptr<BrushCache> MakeBrushCache();
// The same with an explicit bound in bytes.
std::shared_ptr<BrushCache> MakeImageCache(std::uint64_t limitBytes);

// The fonts of one job (GlyphsPaint.h).
class FontCache;

struct RenderContext {
    // Device pixels per unit of the page's space (dpi / 96).
    double deviceScale = 1;
    cairo_antialias_t antialias = CAIRO_ANTIALIAS_DEFAULT;
    // The rendering mode of glyph runs, which may differ from the rest.
    cairo_antialias_t textAntialias = CAIRO_ANTIALIAS_DEFAULT;
    // Asks the caller whether to go on and throws DrawFailure with
    // HRESULT_FROM_WIN32(ERROR_PRINT_CANCELLED) when it refuses. Cheap:
    // call it freely inside long loops.
    std::function<void()> checkContinue;
    // Draws one element (a VisualBrush's Visual) in cr's current user space,
    // with everything the element itself carries (transform, clip, opacity).
    std::function<void(cairo_t* cr, const Xpsom::Element& element)> drawElement;
    std::shared_ptr<BrushCache> brushCache;
    // Shared by every page of the job; null draws no text.
    std::shared_ptr<FontCache> fonts;
    // The job's memory budget (MemoryBudget.h); null: none.
    std::shared_ptr<MemoryBudget> budget;
};

// Holds against the job's budget the surface that cairo_push_group is about
// to make: 4 bytes a pixel over the current clip's device extents. Groups
// nest as deep as the markup (opacity, masks, visual brushes), so a page of
// many nested groups ends with E_OUTOFMEMORY instead of taking gigabytes.
// `what` names the group in the reason ("an opacity group").
MemoryBudget::Reservation ReserveGroup(cairo_t* cr, const RenderContext& context, const char* what);

// Covers cr's current clip with the brush, its Opacity and Transform
// included, in cr's current user space (the space of the element that uses
// the brush). `bounds` is the bounding box of the element's geometry in that
// space, the box that RelativeToBoundingBox units refer to. cr's state is the
// same afterwards. Throws DrawFailure when an image cannot be drawn.
void PaintBrush(cairo_t* cr, const Xpsom::Brush& brush, const Xpsom::Rect& bounds, RenderContext& context);

// An XPS colour as cairo takes it: sRGB channels 0..1, not premultiplied.
struct DeviceColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
};
DeviceColor ToDeviceColor(const Xpsom::Color& color);

}  // namespace Brindle::Runtime::Raster
