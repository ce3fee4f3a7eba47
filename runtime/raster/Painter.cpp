#include "raster/Painter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "raster/CairoOwners.h"
#include "raster/FarGeometry.h"
#include "raster/GeometryPath.h"
#include "raster/Stroke.h"
#include "raster/brushes/BrushPaint.h"
#include "raster/text/FontCache.h"
#include "raster/text/GlyphsPaint.h"
#include "xpsom/MarkupLimits.h"

namespace Brindle::Runtime::Raster {


namespace {

using Xpsom::Rect;

// The widest stroke drawn, in device pixels.
constexpr double widestStroke = 1 << 21;


// Multiplies the element's RenderTransform into cr's matrix. A transform
// that leaves no area (or is not finite) cannot be drawn through: false,
// and cr is unchanged. cairo would otherwise enter an error state that ends
// all drawing on the context.
bool ApplyTransform(cairo_t* cr, const std::optional<Xpsom::Matrix>& transform) {
    if (!transform) return true;
    const Xpsom::Matrix& m = *transform;
    cairo_matrix_t local;
    cairo_matrix_init(&local, m.m11, m.m12, m.m21, m.m22, m.dx, m.dy);
    return TransformIfInvertible(cr, local);
}


std::optional<Rect> Union(const std::optional<Rect>& a, const std::optional<Rect>& b) {
    if (!a) return b;
    if (!b) return a;
    const double left = std::min(a->x, b->x), top = std::min(a->y, b->y);
    const double right = std::max(a->x + a->width, b->x + b->width);
    const double bottom = std::max(a->y + a->height, b->y + b->height);
    return Rect{left, top, right - left, bottom - top};
}

std::optional<Rect> Transformed(const std::optional<Rect>& rect, const std::optional<Xpsom::Matrix>& transform) {
    if (!rect || !transform) return rect;
    std::optional<Rect> result;
    for (const Xpsom::Point corner : {Xpsom::Point{rect->x, rect->y}, Xpsom::Point{rect->x + rect->width, rect->y},
                                      Xpsom::Point{rect->x, rect->y + rect->height},
                                      Xpsom::Point{rect->x + rect->width, rect->y + rect->height}}) {
        const Xpsom::Point p = transform->Apply(corner);
        result = Union(result, Rect{p.x, p.y, 0, 0});
    }
    return result;
}

// The stroke as the path declares it: its width the StrokeThickness, before
// the minimal line width or any bound.
StrokeStyle DeclaredStroke(const Xpsom::Path& path) {
    StrokeStyle style;
    style.width = path.strokeThickness;
    style.dashUnit = path.strokeThickness;
    style.dashes = path.strokeDashArray;
    style.dashOffset = path.strokeDashOffset;
    style.startCap = path.strokeStartLineCap;
    style.endCap = path.strokeEndLineCap;
    style.dashCap = path.strokeDashCap;
    style.join = path.strokeLineJoin;
    style.miterLimit = path.strokeMiterLimit;
    return style;
}

// What an element's box is wanted for: its geometry (the box that the
// RelativeToBoundingBox units of its opacity mask refer to), or everything
// it draws, strokes widened by their reach at their declared thickness (the
// caller adds the minimal line width).
enum class BoxOf { Geometry, Drawing };

// The box in the element's own space (inside its RenderTransform); empty
// when the element has nothing. `unknown` is set when a drawn box cannot be
// told here (text, or a stroke whose reach has no bound).
std::optional<Rect> ElementBox(const Xpsom::Element& element, BoxOf what, bool& unknown);

std::optional<Rect> ChildrenBox(const std::vector<Xpsom::Element>& children, BoxOf what, bool& unknown) {
    std::optional<Rect> box;
    for (const Xpsom::Element& child : children) {
        const std::optional<Xpsom::Matrix>& transform = Xpsom::CommonOf(child).renderTransform;
        box = Union(box, Transformed(ElementBox(child, what, unknown), transform));
    }
    return box;
}

std::optional<Rect> ElementBox(const Xpsom::Element& element, BoxOf what, bool& unknown) {
    if (const auto* path = std::get_if<Xpsom::Path>(&element.value)) {
        if (!path->data) return std::nullopt;
        std::optional<Rect> box = OutlineBounds(MakeOutline(*path->data, {}));
        if (what == BoxOf::Drawing && box && path->stroke && path->strokeThickness > 0) {
            const double reach = StrokeReach(DeclaredStroke(*path));
            if (std::isfinite(reach)) box = Widened(*box, reach);
            else unknown = true;
        }
        return box;
    }
    if (const auto* canvas = std::get_if<Xpsom::Canvas>(&element.value))
        return ChildrenBox(canvas->children, what, unknown);
    if (what == BoxOf::Drawing) unknown = true;
    return std::nullopt;
}

}  // namespace

Painter::Painter(RenderContext& context, double minimalLineWidth)
    : context(context), minimalLineWidth(minimalLineWidth) {
    context.drawElement = [this](cairo_t* cr, const Xpsom::Element& element) { DrawElement(cr, element); };
}

void Painter::DrawPage(cairo_t* cr, const Xpsom::FixedPage& page) {
    for (const Xpsom::Element& element : page.children) DrawElement(cr, element);
}

void Painter::DrawElement(cairo_t* cr, const Xpsom::Element& element) {
    if (context.checkContinue) context.checkContinue();
    // The walk recurses for each element drawn inside another, and through
    // visual brushes (each counting three levels more): brushes that chain
    // a few kilobytes of resources each to the next would nest it past what
    // the thread's stack holds. Markup within its nesting limit, without
    // brushes, never comes near it.
    if (context.drawDepth >= Xpsom::MaxMarkupDepth)
        Fail(XPS_E_INVALID_MARKUP, "the element at line " + std::to_string(CommonOf(element).line) +
                                       " is drawn nested deeper than " + std::to_string(Xpsom::MaxMarkupDepth) +
                                       " levels (one for each element around it, four for each visual brush)");
    struct Nested {
        int& depth;
        explicit Nested(int& depth) : depth(++depth) {}
        ~Nested() { --depth; }
    } nested(context.drawDepth);
    if (const auto* canvas = std::get_if<Xpsom::Canvas>(&element.value)) DrawCanvas(cr, *canvas);
    else if (const auto* path = std::get_if<Xpsom::Path>(&element.value)) DrawPath(cr, *path);
    else if (const auto* glyphs = std::get_if<Xpsom::GlyphsPtr>(&element.value)) DrawGlyphs(cr, **glyphs);
}

namespace {

// A solid colour brush as cairo's source, painted as PaintBrush paints it.
void SetSolidSource(cairo_t* cr, const Xpsom::SolidColorBrush& brush) {
    const DeviceColor color = SolidBrushColor(brush);
    cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
}

// Opens the element's space: RenderTransform, then Clip in the transformed
// space with the clip geometry's own fill rule. False when nothing the
// element draws can show.
bool EnterElement(cairo_t* cr, const Xpsom::ElementCommon& element, const std::function<void()>& checkContinue) {
    if (!(element.opacity > 0)) return false;
    if (!ApplyTransform(cr, element.renderTransform)) return false;
    if (element.clip) {
        SetFillPath(cr, MakeOutline(*element.clip, checkContinue));
        cairo_clip(cr);
        double x1, y1, x2, y2;
        cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
        if (!(x2 > x1 && y2 > y1)) return false;
    }
    return true;
}

// Draws the element's content through its Opacity and OpacityMask. With
// either, the content is drawn into a group first, so that its own parts
// do not show through each other, and the group is composited once.
// `extents` (may be null) bounds the content in the current user space and
// keeps the groups small; `maskBounds` is the box of the mask brush's
// relative units.
template <class Draw>
void Composite(cairo_t* cr, const Xpsom::ElementCommon& element, RenderContext& context,
                      const Rect* extents, const std::optional<Rect>& maskBounds, Draw draw) {
    const double opacity = std::min(element.opacity, 1.0);
    if (opacity >= 1 && !element.opacityMask) {
        draw();
        return;
    }
    SavedState saved(cr);
    if (extents) {
        const Rect shown = WithinClip(cr, *extents);
        cairo_rectangle(cr, shown.x, shown.y, shown.width, shown.height);
        cairo_clip(cr);
    }
    const MemoryBudget::Reservation group = ReserveGroup(cr, context, "an opacity group");
    cairo_push_group(cr);
    draw();
    PatternPtr content(cairo_pop_group(cr));
    if (!element.opacityMask) {
        cairo_set_source(cr, content.get());
        cairo_paint_with_alpha(cr, opacity);
        return;
    }
    const MemoryBudget::Reservation maskGroup = ReserveGroup(cr, context, "an opacity mask");
    cairo_push_group(cr);
    PaintBrush(cr, *element.opacityMask, maskBounds.value_or(Rect{}), context);
    PatternPtr mask(cairo_pop_group(cr));
    if (opacity < 1) {
        const MemoryBudget::Reservation masked = ReserveGroup(cr, context, "an opacity group");
        cairo_push_group(cr);
        cairo_set_source(cr, content.get());
        cairo_mask(cr, mask.get());
        content.reset(cairo_pop_group(cr));
        cairo_set_source(cr, content.get());
        cairo_paint_with_alpha(cr, opacity);
    } else {
        cairo_set_source(cr, content.get());
        cairo_mask(cr, mask.get());
    }
}

// A path's stroke as it is drawn in cr's current user space, whose scales
// in device pixels are `largest` and `smallest`.
struct DrawnStroke {
    StrokeStyle style;
    double coverage = 1;  // the share of the widened line's ink that is drawn
};

DrawnStroke StrokeAsDrawn(const Xpsom::Path& path, double largest, double smallest, double minimalLineWidth,
                          cairo_antialias_t antialias) {
    DrawnStroke stroke{DeclaredStroke(path)};
    StrokeStyle& style = stroke.style;
    // Lines thinner than the minimal width in device pixels (in their
    // thinnest direction) are widened to it. Antialiased, the widened
    // line keeps the ink of its true width: it is drawn that much more
    // transparent, so that a fine grid or hatching on a reduced page
    // keeps its tone instead of turning several times darker. Aliased,
    // the widened line is drawn whole, or it could vanish.
    if (minimalLineWidth > 0 && smallest > 0 && style.width * smallest < minimalLineWidth) {
        if (antialias != CAIRO_ANTIALIAS_NONE) stroke.coverage = style.width * smallest / minimalLineWidth;
        style.width = minimalLineWidth / smallest;
    }
    // Wider strokes cover any tile whole; cairo's round pens and arcs
    // for them would take time without bound.
    if (largest > 0 && style.width * largest > widestStroke) style.width = widestStroke / largest;
    return stroke;
}

// Fills the outline with the brush; `bounds` is the outline's box.
void FillOutline(cairo_t* cr, const Xpsom::Brush& brush, const Outline& outline, const Rect& bounds,
                 RenderContext& context) {
    SavedState fill(cr);
    SetFillPath(cr, outline);
    if (const auto* solid = std::get_if<Xpsom::SolidColorBrush>(&brush)) {
        // The common case: one cairo fill instead of a clip and a paint.
        SetSolidSource(cr, *solid);
        cairo_fill(cr);
        return;
    }
    cairo_clip(cr);
    PaintBrush(cr, brush, bounds, context);
}

// Strokes the outline with the brush; `bounds` is the outline's box,
// `extents` holds all of the stroke.
void StrokeOutline(cairo_t* cr, const Xpsom::Brush& brush, const Outline& outline, const DrawnStroke& stroke,
                   const Rect& bounds, const Rect& extents, RenderContext& context) {
    SavedState saved(cr);
    PatternPtr painted;
    if (const auto* solid = std::get_if<Xpsom::SolidColorBrush>(&brush)) {
        // A solid colour needs no group of its own: the common case
        // of line art stays one cairo stroke.
        SetSolidSource(cr, *solid);
        if (stroke.coverage < 1) {
            double red = 0, green = 0, blue = 0, alpha = 0;
            cairo_pattern_get_rgba(cairo_get_source(cr), &red, &green, &blue, &alpha);
            cairo_set_source_rgba(cr, red, green, blue, alpha * stroke.coverage);
        }
        DrawStroke(cr, outline, stroke.style, context.checkContinue, context.caches.budget.get());
        return;
    }
    const Rect shown = WithinClip(cr, extents);
    cairo_rectangle(cr, shown.x, shown.y, shown.width, shown.height);
    cairo_clip(cr);
    const MemoryBudget::Reservation brushGroup = ReserveGroup(cr, context, "a stroke's brush");
    cairo_push_group(cr);
    PaintBrush(cr, brush, bounds, context);
    painted.reset(cairo_pop_group(cr));
    cairo_set_source(cr, painted.get());
    if (stroke.coverage < 1) {
        // The line's coverage is made whole in a group of its own,
        // then laid on at the reduced strength.
        const MemoryBudget::Reservation coverageGroup = ReserveGroup(cr, context, "a stroke's coverage");
        cairo_push_group(cr);
        cairo_set_source(cr, painted.get());
        DrawStroke(cr, outline, stroke.style, context.checkContinue, context.caches.budget.get());
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, stroke.coverage);
        return;
    }
    DrawStroke(cr, outline, stroke.style, context.checkContinue, context.caches.budget.get());
}

}  // namespace

void Painter::DrawCanvas(cairo_t* cr, const Xpsom::Canvas& canvas) {
    if (canvas.children.empty()) return;
    SavedState saved(cr);
    if (!EnterElement(cr, canvas, context.checkContinue)) return;
    const cairo_antialias_t outer = context.antialias;
    if (canvas.edgeMode == Xpsom::EdgeMode::Aliased) {
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
        context.antialias = CAIRO_ANTIALIAS_NONE;
    }
    struct Restore {
        RenderContext& context;
        cairo_antialias_t value;
        ~Restore() { context.antialias = value; }
    } restore{context, outer};

    // The canvas's groups are kept to what its children draw, widened by
    // the minimal line width and a pixel or two for antialiased edges.
    Rect extents{};
    bool bounded = false;
    std::optional<Rect> maskBounds;
    if (canvas.opacity < 1 || canvas.opacityMask) {
        bool unknown = false;
        const std::optional<Rect> drawn = ChildrenBox(canvas.children, BoxOf::Drawing, unknown);
        if (!drawn && !unknown) return;  // nothing is drawn
        double largest = 1, smallest = 1;
        UserScales(cr, largest, smallest);
        const double margin = smallest > 0 ? (2 + minimalLineWidth) / smallest : 0;
        if (drawn && !unknown && std::isfinite(margin)) {
            extents = Widened(*drawn, margin);
            bounded = true;
        }
        if (canvas.opacityMask) maskBounds = ChildrenBox(canvas.children, BoxOf::Geometry, unknown);
    }
    Composite(cr, canvas, context, bounded ? &extents : nullptr, maskBounds, [&] {
        for (const Xpsom::Element& child : canvas.children) DrawElement(cr, child);
    });
}

void Painter::DrawPath(cairo_t* cr, const Xpsom::Path& path) {
    if (!path.data) return;
    const bool stroked = path.stroke && path.strokeThickness > 0 && std::isfinite(path.strokeThickness);
    if (!path.fill && !stroked) return;
    SavedState saved(cr);
    if (!EnterElement(cr, path, context.checkContinue)) return;

    const Outline outline = MakeOutline(*path.data, context.checkContinue, context.caches.budget.get());
    const std::optional<Rect> bounds = OutlineBounds(outline);
    if (!bounds) return;

    double largest = 1, smallest = 1;
    UserScales(cr, largest, smallest);
    const DrawnStroke stroke =
        stroked ? StrokeAsDrawn(path, largest, smallest, minimalLineWidth, context.antialias) : DrawnStroke{};
    // Everything drawn lies within the bounds widened by the stroke's reach,
    // and a device pixel or two for antialiased edges.
    const double margin = (stroked ? StrokeReach(stroke.style) : 0) + (smallest > 0 ? 2 / smallest : 0);
    const Rect extents = Widened(*bounds, margin);

    Composite(cr, path, context, &extents, bounds, [&] {
        if (path.fill) FillOutline(cr, *path.fill, outline, *bounds, context);
        if (stroked) StrokeOutline(cr, *path.stroke, outline, stroke, *bounds, extents, context);
    });
}

void Painter::DrawGlyphs(cairo_t* cr, const Xpsom::Glyphs& glyphs) {
    if (!glyphs.fill || !context.caches.fonts) return;
    SavedState saved(cr);
    if (!EnterElement(cr, glyphs, context.checkContinue)) return;
    cairo_set_antialias(cr, context.antialias == CAIRO_ANTIALIAS_NONE ? CAIRO_ANTIALIAS_NONE : context.textAntialias);

    // The run's ink box keeps the groups small and is the box of an
    // opacity mask's relative units.
    std::optional<Rect> box;
    if (glyphs.font && (glyphs.opacity < 1 || glyphs.opacityMask)) {
        const std::shared_ptr<const FontFace> face = context.caches.fonts->Face(*glyphs.font);
        const std::vector<PositionedGlyph> layout = LayoutGlyphs(glyphs, *face);
        SavedState measure(cr);
        cairo_new_path(cr);
        AppendGlyphsPath(cr, glyphs, layout, *face);
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        cairo_path_extents(cr, &x1, &y1, &x2, &y2);
        cairo_new_path(cr);
        if (!(x2 > x1 && y2 > y1)) return;  // only blanks
        box = Rect{x1, y1, x2 - x1, y2 - y1};
    }
    std::optional<Rect> extents;
    if (box) {
        double largest = 1, smallest = 1;
        UserScales(cr, largest, smallest);
        const double margin = smallest > 0 ? 2 / smallest : 0;
        if (std::isfinite(margin)) extents = Widened(*box, margin);
    }
    Composite(cr, glyphs, context, extents ? &*extents : nullptr, box,
              [&] { PaintGlyphs(cr, glyphs, *context.caches.fonts, context); });
}

}  // namespace Brindle::Runtime::Raster
