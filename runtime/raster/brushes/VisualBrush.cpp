// VisualBrush: its Visual, drawn by the element painter, as tile content,
// in the units of its own markup. A viewbox relative to the bounding box
// refers to the box of what the Visual draws (its ink), found by drawing it
// once onto a recording surface.

#include "raster/brushes/VisualBrush.h"

#include "raster/brushes/BrushPaint.h"
#include "raster/brushes/TileBrush.h"

namespace Brindle::Runtime::Raster {
namespace {

Xpsom::Rect InkBox(const Xpsom::Element& visual, RenderContext& context) {
    cairo_surface_t* recording = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr);
    cairo_t* cr = cairo_create(recording);
    Xpsom::Rect box;
    try {
        context.drawElement(cr, visual);
        cairo_recording_surface_ink_extents(recording, &box.x, &box.y, &box.width, &box.height);
    } catch (...) {
        cairo_destroy(cr);
        cairo_surface_destroy(recording);
        throw;
    }
    cairo_destroy(cr);
    cairo_surface_destroy(recording);
    return box;
}

}  // namespace

void PaintVisualBrush(cairo_t* cr, const Xpsom::VisualBrush& brush, const Xpsom::Rect& bounds,
                      RenderContext& context) {
    if (!brush.visual || !context.drawElement || !(brush.opacity > 0)) return;
    const Xpsom::Element& visual = *brush.visual;
    TileContent content;
    if (brush.viewboxUnits == Xpsom::MappingMode::RelativeToBoundingBox) content.extent = InkBox(visual, context);
    content.draw = [&visual, &context](cairo_t* target, double alpha, const Xpsom::Rect&) {
        if (alpha >= 1) {
            context.drawElement(target, visual);
            return;
        }
        // The Visual's parts must not show through each other: one group,
        // made transparent as a whole.
        SavedState saved(target);
        const MemoryBudget::Reservation group = ReserveGroup(target, context, "a visual brush's group");
        cairo_push_group(target);
        try {
            context.drawElement(target, visual);
        } catch (...) {
            cairo_pattern_destroy(cairo_pop_group(target));
            throw;
        }
        cairo_pop_group_to_source(target);
        cairo_paint_with_alpha(target, alpha);
    };
    PaintTileBrush(cr, brush, bounds, content, context);
}

}  // namespace Brindle::Runtime::Raster
