// VisualBrush: its Visual, drawn by the element painter, as tile content,
// in the units of its own markup. A viewbox relative to the bounding box
// refers to the box of what the Visual draws (its ink), found by drawing it
// once onto a recording surface.

#include "raster/brushes/VisualBrush.h"

#include <string>
#include <unordered_set>
#include <vector>

#include "raster/brushes/BrushPaint.h"
#include "raster/brushes/TileBrush.h"

namespace Brindle::Runtime::Raster {
namespace {

// What drawing a brush's Visual adds to the walk's depth (RenderContext::
// drawDepth) beside the Visual's own elements: a brush is drawn through
// several frames more than an element, and a chain of 2,000 brushes ran
// past the thread's stack in the sanitizer build where 1,500 did not.
constexpr int VisualBrushDepth = 3;

struct DrawnInside {
    int& depth;
    explicit DrawnInside(RenderContext& context) : depth(context.drawDepth) { depth += VisualBrushDepth; }
    ~DrawnInside() { depth -= VisualBrushDepth; }
    DrawnInside(const DrawnInside&) = delete;
    DrawnInside& operator=(const DrawnInside&) = delete;
};

// The elements of one Visual: itself and everything its canvases hold.
std::uint64_t ElementCount(const Xpsom::Element& element) {
    std::uint64_t count = 1;
    if (const auto* canvas = std::get_if<Xpsom::Canvas>(&element.value))
        for (const Xpsom::Element& child : canvas->children) count += ElementCount(child);
    return count;
}

void TakeFromAllowance(const Xpsom::Element& visual, RenderContext& context) {
    const std::uint64_t elements = ElementCount(visual);
    if (elements > context.visualBrushAllowance)
        Fail(HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_QUOTA),
             "the visual brush whose Visual is at line " + std::to_string(CommonOf(visual).line) +
                 " goes past the elements drawn for visual brushes on one page (" +
                 std::to_string(VisualBrushElementsFloor) + ", and " + std::to_string(VisualBrushElementsPerElement) +
                 " more for each element the page holds): brushes that paint each other multiply what is drawn");
    context.visualBrushAllowance -= elements;
}

Xpsom::Rect InkBox(const Xpsom::Element& visual, RenderContext& context) {
    cairo_surface_t* recording = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr);
    cairo_t* cr = cairo_create(recording);
    Xpsom::Rect box;
    try {
        TakeFromAllowance(visual, context);
        const DrawnInside inside(context);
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

std::uint64_t VisualBrushAllowance(const Xpsom::FixedPage& page) {
    // Visuals nest through the brushes of their elements as deep as the
    // resources chain them: walked with a list, not recursion, and each
    // Visual once however many elements use it.
    std::uint64_t elements = 0;
    std::unordered_set<const Xpsom::Element*> visuals;
    std::vector<const Xpsom::Element*> pending;
    for (const Xpsom::Element& element : page.children) pending.push_back(&element);
    const auto visit = [&](const Xpsom::BrushPtr& brush) {
        if (!brush) return;
        const auto* visualBrush = std::get_if<Xpsom::VisualBrush>(brush.get());
        if (visualBrush && visualBrush->visual && visuals.insert(visualBrush->visual.get()).second)
            pending.push_back(visualBrush->visual.get());
    };
    while (!pending.empty()) {
        const Xpsom::Element& element = *pending.back();
        pending.pop_back();
        ++elements;
        visit(CommonOf(element).opacityMask);
        if (const auto* canvas = std::get_if<Xpsom::Canvas>(&element.value)) {
            for (const Xpsom::Element& child : canvas->children) pending.push_back(&child);
        } else if (const auto* path = std::get_if<Xpsom::Path>(&element.value)) {
            visit(path->fill);
            visit(path->stroke);
        } else if (const auto* glyphs = std::get_if<Xpsom::GlyphsPtr>(&element.value)) {
            visit((*glyphs)->fill);
        }
    }
    return VisualBrushElementsFloor + VisualBrushElementsPerElement * elements;
}

void PaintVisualBrush(cairo_t* cr, const Xpsom::VisualBrush& brush, const Xpsom::Rect& bounds,
                      RenderContext& context) {
    if (!brush.visual || !context.drawElement || !(brush.opacity > 0)) return;
    const Xpsom::Element& visual = *brush.visual;
    TileContent content;
    if (brush.viewboxUnits == Xpsom::MappingMode::RelativeToBoundingBox) content.extent = InkBox(visual, context);
    content.draw = [&visual, &context](cairo_t* target, double alpha, const Xpsom::Rect&) {
        TakeFromAllowance(visual, context);
        const DrawnInside inside(context);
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
