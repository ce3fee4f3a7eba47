#pragma once
// The elements of a fixed page: Canvas, Path and Glyphs, with the FixedPage
// that holds them. Every reference (resource key, image, font, profile) has
// been resolved when the tree exists: drawing it needs no more parsing.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "xpsom/Brushes.h"
#include "xpsom/Geometry.h"

namespace Brindle::Runtime::Xpsom {

using GeometryPtr = std::shared_ptr<const PathGeometry>;

// What every element may carry.
struct ElementCommon {
    std::optional<Matrix> renderTransform;
    GeometryPtr clip;  // in the element's space, after its RenderTransform
    double opacity = 1;
    BrushPtr opacityMask;
    int line = 0;  // the element's line in its markup, for messages
};

struct Canvas : ElementCommon {
    EdgeMode edgeMode = EdgeMode::Unspecified;  // RenderOptions.EdgeMode, for the subtree
    std::vector<Element> children;              // in document order
};

struct Path : ElementCommon {
    GeometryPtr data;  // null: nothing to draw
    BrushPtr fill;
    BrushPtr stroke;
    double strokeThickness = 1;
    std::vector<double> strokeDashArray;  // in multiples of the thickness; empty: solid
    double strokeDashOffset = 0;
    LineCap strokeDashCap = LineCap::Flat;
    LineCap strokeStartLineCap = LineCap::Flat;
    LineCap strokeEndLineCap = LineCap::Flat;
    LineJoin strokeLineJoin = LineJoin::Miter;
    double strokeMiterLimit = 10;
    bool snapsToDevicePixels = false;
};

// A font from the page's part resources; `faceIndex` from FontUri's
// "#index" fragment (0 without one).
struct FontReference {
    std::string partName;
    ComPtr<IXpsOMFontResource> font;
    int faceIndex = 0;
};

// One entry of Glyphs.Indices: "(c:g)index,advance,uOffset,vOffset". A
// cluster map without a glyph count or code-unit count is 1:1.
struct GlyphIndex {
    int clusterCodeUnits = 1;
    int clusterGlyphs = 1;
    std::optional<std::uint32_t> index;
    std::optional<double> advance;  // hundredths of the em size
    double uOffset = 0;             // hundredths of the em size
    double vOffset = 0;
};

struct Glyphs : ElementCommon {
    double originX = 0;
    double originY = 0;
    double fontRenderingEmSize = 0;
    std::shared_ptr<const FontReference> font;
    std::vector<GlyphIndex> indices;  // parsed from Indices; empty when absent
    std::u16string unicodeString;     // with a leading "{}" escape removed
    int bidiLevel = 0;
    bool isSideways = false;
    StyleSimulations styleSimulations = StyleSimulations::None;
    std::string caretStops;
    std::string deviceFontName;
    BrushPtr fill;  // null: nothing to draw
};

// A glyph run is the largest kind by far (288 bytes against a path's 216)
// and the rarest on large pages: it is held apart, so that each of a page's
// many paths and canvases does not take its size.
using GlyphsPtr = std::shared_ptr<const Glyphs>;

struct Element {
    std::variant<Canvas, Path, GlyphsPtr> value;
};

// What every kind of element carries, whichever it is.
inline const ElementCommon& CommonOf(const Element& element) {
    if (const auto* glyphs = std::get_if<GlyphsPtr>(&element.value)) return **glyphs;
    if (const auto* path = std::get_if<Path>(&element.value)) return *path;
    return std::get<Canvas>(element.value);
}

struct FixedPage {
    Size size;       // Width, Height: positive and finite
    Rect contentBox; // the page's rectangle unless given
    Rect bleedBox;   // the page's rectangle unless given
    std::string language;
    std::string name;
    std::string partName;  // the page part's name in the package, for what is said about it
    std::vector<Element> children;
};

}  // namespace Brindle::Runtime::Xpsom
