// FixedPage, Canvas, Path and Glyphs: one function per element. An element's
// own Resources are in scope for its properties and its children.

#include <cmath>

#include "com/Text.h"
#include "xpsom/MarkupParser.h"
#include "xpsom/ValueParse.h"

namespace Brindle::Runtime::Xpsom {
namespace {

// Ends the parse with XPS_E_INVALID_MARKUP, naming the element and its line; where says what
// context refused it.
[[noreturn]] void RefuseElement(const MarkupElement* node, const char* where) {
    Fail(XPS_E_INVALID_MARKUP, "<" + std::string(LocalName(node)) +
                            "> is not an element that may stand " + where, AtLine(LineOf(node)));
}

double Opacity(std::string_view text) {
    // Values outside 0..1 are taken as the nearest end.
    const double value = ParseNumber(text);
    // For example, "1.5" gives 1 and "-0.2" gives 0.
    return value < 0 ? 0 : value > 1 ? 1 : value;
}

// Pushes an element's own dictionary for as long as the element is read.
class ScopeGuard {
public:
    // The pop in the destructor also runs when a Fail throws out of the element, so scopes matches
    // the open elements after an error too.
    ScopeGuard(std::vector<const ResourceDictionary*>& scopes, const ResourceDictionary* scope) : scopes(scopes) {
        scopes.push_back(scope);
    }
    ~ScopeGuard() { scopes.pop_back(); }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

private:
    std::vector<const ResourceDictionary*>& scopes;
};

}  // namespace

// Splits on ';' into entries. Each entry is an optional "(codeUnits:glyphs)" cluster map followed
// by up to four comma fields: index, advance, uOffset, vOffset. An empty field keeps the
// GlyphIndex default. Blank text gives an empty list.
std::vector<GlyphIndex> ParseGlyphIndices(std::string_view text) {
    std::vector<std::string_view> entries;
    if (!Trim(text).empty()) {
        for (std::size_t start = 0;;) {
            const std::size_t end = text.find(';', start);
            // At the last entry end is npos, and substr(start, npos) takes the rest of the text.
            entries.push_back(Trim(text.substr(start, end == std::string_view::npos ? end : end - start)));
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
        // A trailing ';' ends the list rather than adding a glyph.
        if (entries.size() > 1 && entries.back().empty()) entries.pop_back();
    }
    std::vector<GlyphIndex> indices;
    indices.reserve(entries.size());
    for (std::string_view entry : entries) {
        GlyphIndex glyph;
        // "(2:1)" sets clusterCodeUnits 2 and clusterGlyphs 1. "(3)" has no colon, so
        // map.substr(0, npos) is the whole of "3" and clusterGlyphs keeps its default. Both counts
        // must lie in 1..0xFFFF.
        if (!entry.empty() && entry.front() == '(') {
            const std::size_t close = entry.find(')');
            if (close == std::string_view::npos) Fail(XPS_E_INVALID_MARKUP, "a cluster map without ')'");
            const std::string_view map = entry.substr(1, close - 1);
            const std::size_t colon = map.find(':');
            glyph.clusterCodeUnits = static_cast<int>(ParseInteger(map.substr(0, colon), 1, 0xFFFF));
            if (colon != std::string_view::npos)
                glyph.clusterGlyphs = static_cast<int>(ParseInteger(map.substr(colon + 1), 1, 0xFFFF));
            entry = Trim(entry.substr(close + 1));
        }
        std::string_view fields[4];
        std::size_t count = 0;
        for (std::size_t from = 0;;) {
            const std::size_t comma = entry.find(',', from);
            // Checked before a field is stored, so "1,2,3,4,5" fails on its fifth field.
            if (count == 4) Fail(XPS_E_INVALID_MARKUP, "a glyph entry with more than four fields");
            fields[count++] = Trim(entry.substr(from, comma == std::string_view::npos ? comma : comma - from));
            if (comma == std::string_view::npos) break;
            from = comma + 1;
        }
        if (!fields[0].empty()) glyph.index = static_cast<std::uint32_t>(ParseInteger(fields[0], 0, 0xFFFFFFFFLL));
        if (!fields[1].empty()) glyph.advance = ParseNumber(fields[1]);
        if (!fields[2].empty()) glyph.uOffset = ParseNumber(fields[2]);
        if (!fields[3].empty()) glyph.vOffset = ParseNumber(fields[3]);
        indices.push_back(glyph);
    }
    // A cluster's glyphs are its own entry and the ones after it: a map that
    // names more glyphs than are left would send the layout past the list.
    for (std::size_t at = 0; at < indices.size();) {
        // max(…, 1) makes every step move forward even when no map was given. Entries inside a
        // cluster are skipped, so their own maps are never checked.
        const auto glyphs = static_cast<std::size_t>(std::max(indices[at].clusterGlyphs, 1));
        // Example: three entries, the first with "(1:4)": 4 > 3 - 0, so the list is refused.
        if (glyphs > indices.size() - at)
            Fail(XPS_E_INVALID_MARKUP, "the cluster map of entry " + std::to_string(at + 1) + " names " +
                                           std::to_string(glyphs) + " glyphs where " +
                                           std::to_string(indices.size() - at) + " are left");
        at += glyphs;
    }
    return indices;
}

// Keeps the tree for ReadChildren to release from as children are parsed. The root must be an XPS
// FixedPage with a positive Width and Height. Missing boxes default to the whole page.
std::shared_ptr<const FixedPage> MarkupParser::Page(MarkupTree& markup) {
    markupTree = &markup;
    const MarkupElement* root = markup.Root();
    if (!IsXpsElement(root, "FixedPage"))
        Fail(XPS_E_INVALID_MARKUP, "the page's root element is <" +
                                std::string(LocalName(root)) + ">, not an XPS FixedPage", AtLine(LineOf(root)));
    const ElementReader element(root);
    auto page = std::make_shared<FixedPage>();
    auto dimension = [&](std::string_view name) {
        const std::optional<double> value = Optional(element, name, ParseNumber);
        if (!value)
            Fail(XPS_E_INVALID_PAGE_SIZE, "the page has no " + std::string(name), element.PlaceOf(name));
        // Written as !(value > 0), so zero, negatives and NaN are all refused; for example,
        // Width="0" fails.
        if (!(*value > 0))
            Fail(XPS_E_INVALID_PAGE_SIZE, "the page size must be positive", element.PlaceOf(name));
        return *value;
    };
    page->size = {dimension("Width"), dimension("Height")};
    const Rect whole{0, 0, page->size.width, page->size.height};
    // A missing box is the whole page. A ParseRect failure is thrown again with the status for
    // that box, keeping its reason.
    auto box = [&](std::string_view name, HRESULT status) {
        return At(element, name, [&] {
            const std::optional<std::string_view> text = element.Attribute(name);
            if (!text) return whole;
            try {
                return ParseRect(*text);
            } catch (const Failure& failure) {
                Fail(status, failure.Reason());
            }
        });
    };
    page->contentBox = box("ContentBox", XPS_E_INVALID_CONTENT_BOX);
    page->bleedBox = box("BleedBox", XPS_E_INVALID_BLEED_BOX);
    // An absent attribute becomes an empty string, the same as an empty one.
    page->language = std::string(element.Attribute("xml:lang").value_or(""));
    page->name = std::string(element.Attribute("Name").value_or(""));
    page->partName = partName;

    // The dictionary lives in this frame. Its pointer stays in scopes only while the guard below
    // lives, and is popped before the page returns.
    ResourceDictionary resources;
    if (const MarkupElement* property = element.Property("Resources")) ParseResources(property, &resources);
    ScopeGuard scope(scopes, &resources);
    // Must follow every Property() call for this element; a property asked for later would be
    // refused here.
    element.RefuseUnknownProperties();
    ReadChildren(element, &page->children);
    return page;
}

// Only Canvas, Path and Glyphs of the XPS vocabulary are accepted; any other element is refused
// with its line.
Element MarkupParser::ParseElement(const MarkupElement* node) {
    const std::string_view name = LocalName(node);
    if (!IsXpsNamespace(node)) RefuseElement(node, "in page content");
    const ElementReader element(node);
    Element parsed;
    // Glyphs is copied into a shared_ptr, while Canvas and Path are assigned as the values
    // ParseCanvas and ParsePath return.
    if (name == "Canvas") parsed.value = ParseCanvas(element);
    else if (name == "Path") parsed.value = ParsePath(element);
    else if (name == "Glyphs") parsed.value = std::make_shared<const Glyphs>(ParseGlyphs(element));
    else RefuseElement(node, "in page content");
    // An element moved to infinity can never show: it is read (so that its
    // references are checked) and kept as an empty canvas.
    if (const std::optional<std::string_view> transform = element.Attribute("RenderTransform");
        transform && IsUnboundedMatrix(*transform)) {
        Canvas empty;
        empty.line = element.Line();
        parsed.value = std::move(empty);
    }
    return parsed;
}

// released starts at 0 for each parent and is shared across its children, so each block is freed
// at most once per parent.
void MarkupParser::ReadChildren(const ElementReader& element, std::vector<Element>* children) {
    children->reserve(element.Children().size());
    std::uint32_t released = 0;
    for (const MarkupElement* child : element.Children()) {
        // Parsed before anything is released, since the child's markup and values are still needed
        // while it is read.
        children->push_back(ParseElement(child));
        // A child's markup is done with once it is in the tree: giving it
        // back now keeps the page's peak memory near the larger of the two
        // rather than their sum. A child chosen from markup-compatibility
        // content keeps the blocks before it: the elements around it are
        // read again for its later siblings.
        markupTree->ReleaseLargeValues(child);
        if (child->parent == element.Node()) markupTree->ReleaseBlocks(element.Node(), child, &released);
    }
}

// Fills the properties shared by Canvas, Path and Glyphs. Opacity defaults to 1.
void MarkupParser::ParseCommon(const ElementReader& element, ElementCommon* common) {
    common->line = element.Line();
    const std::optional<std::string_view> transform = element.Attribute("RenderTransform");
    // An unbounded RenderTransform is not parsed here, because ParseElement replaces such an
    // element with an empty canvas anyway.
    if (!transform || !IsUnboundedMatrix(*transform))
        common->renderTransform = TransformProperty(element, "RenderTransform");
    common->clip = GeometryProperty(element, "Clip");
    common->opacity = Optional(element, "Opacity", Opacity).value_or(1);
    common->opacityMask = BrushProperty(element, "OpacityMask");
}

// Resources are read and pushed before ParseCommon, so the canvas's own Clip and OpacityMask can
// refer to its own dictionary. The scope stays open through its children.
Canvas MarkupParser::ParseCanvas(const ElementReader& element) {
    Canvas canvas;
    ResourceDictionary resources;
    if (const MarkupElement* property = element.Property("Resources")) ParseResources(property, &resources);
    ScopeGuard scope(scopes, &resources);
    ParseCommon(element, &canvas);
    canvas.edgeMode = Optional(element, "RenderOptions.EdgeMode", ParseEdgeMode).value_or(EdgeMode::Unspecified);
    element.RefuseUnknownProperties();
    ReadChildren(element, &canvas.children);
    return canvas;
}

Path MarkupParser::ParsePath(const ElementReader& element) {
    Path path;
    ParseCommon(element, &path);
    // Path has only property elements; its first other child is refused.
    if (!element.Children().empty()) RefuseElement(element.Children().front(), "inside a Path");
    path.data = GeometryProperty(element, "Data");
    path.fill = BrushProperty(element, "Fill");
    path.stroke = BrushProperty(element, "Stroke");
    auto notNegative = [](std::string_view text) {
        const double value = ParseNumber(text);
        if (value < 0) Fail(XPS_E_INVALID_MARKUP, "a negative value: " + std::string(Trim(text)));
        return value;
    };
    // A negative thickness is refused, zero is accepted, and a missing thickness is 1.
    path.strokeThickness = Optional(element, "StrokeThickness", notNegative).value_or(1);
    if (auto dashes = Optional(element, "StrokeDashArray", [&](std::string_view text) {
            std::vector<double> values = ParseNumberList(text, 0);
            for (double value : values)
                if (value < 0) Fail(XPS_E_INVALID_MARKUP, "a negative dash length");
            return values;
        }))
        path.strokeDashArray = std::move(*dashes);
    path.strokeDashOffset = Optional(element, "StrokeDashOffset", ParseNumber).value_or(0);
    path.strokeDashCap = Optional(element, "StrokeDashCap", ParseLineCap).value_or(LineCap::Flat);
    path.strokeStartLineCap = Optional(element, "StrokeStartLineCap", ParseLineCap).value_or(LineCap::Flat);
    path.strokeEndLineCap = Optional(element, "StrokeEndLineCap", ParseLineCap).value_or(LineCap::Flat);
    path.strokeLineJoin = Optional(element, "StrokeLineJoin", ParseLineJoin).value_or(LineJoin::Miter);
    // For example, "0.5" becomes 1, and a missing limit becomes 10.
    path.strokeMiterLimit = Optional(element, "StrokeMiterLimit", [](std::string_view text) {
                                // Limits below 1 mean 1.
                                const double value = ParseNumber(text);
                                return value < 1 ? 1.0 : value;
                            }).value_or(10);
    path.snapsToDevicePixels = Optional(element, "SnapsToDevicePixels", ParseBool).value_or(false);
    element.RefuseUnknownProperties();
    return path;
}

// Glyphs needs a FontRenderingEmSize, where zero is allowed and a negative size is refused. A
// blank or missing FontUri fails with XPS_E_INVALID_FONT_URI.
Glyphs MarkupParser::ParseGlyphs(const ElementReader& element) {
    Glyphs glyphs;
    ParseCommon(element, &glyphs);
    if (!element.Children().empty()) RefuseElement(element.Children().front(), "inside Glyphs");
    glyphs.originX = Optional(element, "OriginX", ParseNumber).value_or(0);
    glyphs.originY = Optional(element, "OriginY", ParseNumber).value_or(0);
    glyphs.fontRenderingEmSize =
        Required(element, "FontRenderingEmSize", "Glyphs need a FontRenderingEmSize", [](std::string_view text) {
            const double size = ParseNumber(text);
            if (size < 0) Fail(XPS_E_INVALID_MARKUP, "a negative em size");
            return size;
        });
    glyphs.font = At(element, "FontUri", [&] {
        const std::optional<std::string_view> uri = element.Attribute("FontUri");
        if (!uri || Trim(*uri).empty()) Fail(XPS_E_INVALID_FONT_URI, "Glyphs need a FontUri");
        return Font(*uri);
    });
    if (auto indices = Optional(element, "Indices", ParseGlyphIndices)) glyphs.indices = std::move(*indices);
    if (const std::optional<std::string_view> text = element.Attribute("UnicodeString")) {
        std::string_view value = *text;
        // A leading "{}" is removed, so "{}{abc" is stored as "{abc".
        if (value.substr(0, 2) == "{}") value.remove_prefix(2);
        glyphs.unicodeString = Text::ToUtf16(value);
    }
    glyphs.bidiLevel = static_cast<int>(
        Optional(element, "BidiLevel", [](std::string_view text) { return ParseInteger(text, 0, 61); }).value_or(0));
    glyphs.isSideways = Optional(element, "IsSideways", ParseBool).value_or(false);
    glyphs.styleSimulations =
        Optional(element, "StyleSimulations", ParseStyleSimulations).value_or(StyleSimulations::None);
    // CaretStops and DeviceFontName are kept as their text, unparsed.
    glyphs.caretStops = std::string(element.Attribute("CaretStops").value_or(""));
    glyphs.deviceFontName = std::string(element.Attribute("DeviceFontName").value_or(""));
    glyphs.fill = BrushProperty(element, "Fill");
    element.RefuseUnknownProperties();
    return glyphs;
}

}  // namespace Brindle::Runtime::Xpsom
