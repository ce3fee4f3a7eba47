// VisualBrush: its Visual, drawn by the element painter, as tile content.
// The Visual's units are those of its own markup; a viewbox relative to the
// bounding box is taken relative to the unit square, as the Visual's own
// bounds are not known before it is drawn.

#include "raster/BrushPainters.h"
#include "raster/TileBrush.h"

namespace Brindle::Runtime::Raster {

void PaintVisualBrush(cairo_t* cr, const Xpsom::VisualBrush& brush, const Xpsom::Rect& bounds,
                      RenderContext& context) {
    if (!brush.visual || !context.drawElement || !(brush.opacity > 0)) return;
    const Xpsom::Element& visual = *brush.visual;
    TileContent content;
    content.extent = {0, 0, 1, 1};
    content.draw = [&visual, &context](cairo_t* target, double alpha, const Xpsom::Rect&) {
        if (alpha >= 1) {
            context.drawElement(target, visual);
            return;
        }
        // The Visual's parts must not show through each other: one group,
        // made transparent as a whole.
        SavedState saved(target);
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
