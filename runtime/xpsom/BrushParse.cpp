// SolidColorBrush, LinearGradientBrush, RadialGradientBrush, ImageBrush and
// VisualBrush. A brush given as an attribute is a colour (a new solid brush)
// or a StaticResource (the dictionary's brush, shared).

#include "xpsom/MarkupParser.h"
#include "xpsom/ValueParse.h"

namespace Brindle::Runtime::Xpsom {
namespace {

// Parses the number and clamps it into [0, 1], so "1.5" gives 1, "-0.2" gives 0 and "0.4" stays
// 0.4; a bad number is handled by ParseNumber, not here.
double Opacity(std::string_view text) {
    const double value = ParseNumber(text);
    return value < 0 ? 0 : value > 1 ? 1 : value;
}


}  // namespace

// A brush property may be given as an attribute or as a property element, never both. With
// neither, the result is null and the caller decides whether that is allowed. The element form
// builds a new brush each time; the attribute form runs inside At for this element and property.
BrushPtr MarkupParser::BrushProperty(const ElementReader& element, std::string_view property) {
    const std::optional<std::string_view> text = element.Attribute(property);
    const MarkupElement* node = element.Property(property);
    if (text && node)
        Fail(XPS_E_INVALID_MARKUP, "given both as attribute and element", element.PlaceOf(property));
    if (node) return ParseBrush(PropertyValue(node));
    if (!text) return nullptr;
    return At(element, property, [&]() -> BrushPtr {
        // A StaticResource reference returns the dictionary's own brush, shared rather than
        // copied; a resource of another kind is refused with XPS_E_INVALID_LOOKUP_TYPE instead of
        // XPS_E_INVALID_MARKUP.
        if (const std::optional<std::string_view> key = StaticResourceKey(*text)) {
            const Resource& resource = Lookup(*key);
            if (const BrushPtr* brush = std::get_if<BrushPtr>(&resource)) return *brush;
            Fail(XPS_E_INVALID_LOOKUP_TYPE, "the resource " + std::string(*key) + " is not a brush");
        }
        const std::string colorText(*text);
        // The cache is keyed by the exact attribute text, so "#FF0000" and "#ff0000" get separate
        // entries. Every element that repeats one spelling gets the same const brush.
        if (auto cached = colorCache.find(colorText); cached != colorCache.end()) return cached->second;
        SolidColorBrush solid;
        solid.color = ColorValue(*text);
        BrushPtr brush = std::make_shared<const Brush>(std::move(solid));
        // A page of a few colours is the common case; one that writes a new
        // colour on every element does not grow the table without end.
        if (colorCache.size() < 4096) colorCache.emplace(colorText, brush);
        return brush;
    });
}

void MarkupParser::ParseGradientCommon(const ElementReader& element, GradientBrushCommon* brush) {
    // Defaults when the attribute is absent: Absolute mapping, Pad spread, sRGB linear
    // interpolation and opacity 1.
    brush->mappingMode = Optional(element, "MappingMode", ParseMappingMode).value_or(MappingMode::Absolute);
    brush->spreadMethod = Optional(element, "SpreadMethod", ParseSpreadMethod).value_or(SpreadMethod::Pad);
    brush->colorInterpolationMode = Optional(element, "ColorInterpolationMode", ParseColorInterpolationMode)
                                        .value_or(ColorInterpolationMode::SRgbLinearInterpolation);
    brush->opacity = Optional(element, "Opacity", Opacity).value_or(1);
    brush->transform = TransformProperty(element, "Transform");
    // GradientStops must be a property element, and each child must be an XPS GradientStop with
    // both Color and Offset. Stops are kept in document order, and offsets are neither sorted nor
    // clamped here. An empty GradientStops element passes and leaves the brush with no stops.
    const MarkupElement* stops = element.Property("GradientStops");
    if (!stops) Refuse(element.Node(), "a gradient brush needs GradientStops");
    for (const MarkupElement* node : ChildElements(stops)) {
        if (!IsXpsElement(node, "GradientStop")) Refuse(node, "GradientStops hold GradientStop elements");
        const ElementReader stop(node);
        GradientStop parsed;
        parsed.color = Required(stop, "Color", "a GradientStop needs a Color",
                                [&](std::string_view text) { return ColorValue(text); });
        parsed.offset = Required(stop, "Offset", "a GradientStop needs an Offset", ParseNumber);
        brush->gradientStops.push_back(std::move(parsed));
    }
}

void MarkupParser::ParseTileCommon(const ElementReader& element, TileBrushCommon* brush) {
    // Viewbox and Viewport are required; the units default to Absolute and TileMode to None.
    brush->viewbox = Required(element, "Viewbox", "a tile brush needs a Viewbox", ParseRect);
    brush->viewport = Required(element, "Viewport", "a tile brush needs a Viewport", ParseRect);
    brush->viewboxUnits = Optional(element, "ViewboxUnits", ParseMappingMode).value_or(MappingMode::Absolute);
    brush->viewportUnits = Optional(element, "ViewportUnits", ParseMappingMode).value_or(MappingMode::Absolute);
    brush->tileMode = Optional(element, "TileMode", ParseTileMode).value_or(TileMode::None);
    brush->opacity = Optional(element, "Opacity", Opacity).value_or(1);
    brush->transform = TransformProperty(element, "Transform");
}

// The trimmed text is the cache key, so every brush that names the same image source shares one
// ImageSource. The entry is added only after the image, and any profile, have been resolved.
std::shared_ptr<const ImageSource> MarkupParser::ParseImageSource(std::string_view text) {
    const std::string_view value = Trim(text);
    if (auto cached = imageCache.find(std::string(value)); cached != imageCache.end()) return cached->second;
    auto source = std::make_shared<ImageSource>();
    // For example, "{ColorConvertedBitmap a.png b.icc}" drops the name and the closing brace,
    // leaving "a.png b.icc". The split stops at the first markup space, index 5, which gives image
    // "a.png" and profile "b.icc".
    if (!value.empty() && value.front() == '{') {
        // "{ColorConvertedBitmap image profile}"
        constexpr std::string_view name = "{ColorConvertedBitmap";
        if (value.substr(0, name.size()) != name || value.back() != '}')
            Fail(XPS_E_INVALID_MARKUP, "not an image source: " + std::string(value.substr(0, 80)));
        const std::string_view inner = Trim(value.substr(name.size(), value.size() - name.size() - 1));
        std::size_t split = 0;
        while (split < inner.size() && !IsMarkupSpace(inner[split])) ++split;
        const std::string_view image = inner.substr(0, split);
        const std::string_view profile = Trim(inner.substr(split));
        // The profile must be a single token, so a third word such as "a.png b.icc c" is refused,
        // as is a missing image or profile.
        if (image.empty() || profile.empty() || profile.find_first_of(" \t\r\n") != std::string_view::npos)
            Fail(XPS_E_INVALID_MARKUP, "ColorConvertedBitmap names an image and a profile");
        source->image = Image(image, &source->partName);
        source->profile = Profile(profile);
    } else {
        // Any text that does not start with '{' is taken as the image's part name as it stands,
        // and the name Image resolves is recorded in partName.
        source->image = Image(value, &source->partName);
    }
    imageCache.emplace(std::string(value), source);
    return source;
}

Color MarkupParser::ColorValue(std::string_view text) {
    // Colour text goes to ParseColor, and any profile URI that the colour names is resolved
    // through this parser's Profile lookup.
    return ParseColor(text, [&](std::string_view uri) { return Profile(uri); });
}

// Dispatches on the element's local name. The element must be in the XPS namespace. Only
// VisualBrush may have children, and for any other brush the error points at the first child; a
// name that matches no brush is refused at the end.
BrushPtr MarkupParser::ParseBrush(const MarkupElement* node) {
    const ElementReader element(node);
    const std::string_view kind = element.Name();
    if (!IsXpsNamespace(node)) Refuse(node, "<" + std::string(kind) + "> is not a brush");
    if (!element.Children().empty() && kind != "VisualBrush")
        Refuse(element.Children().front(), "a brush holds no <" + std::string(LocalName(element.Children().front())) + ">");
    if (kind == "SolidColorBrush") return ParseSolidColorBrush(element);
    if (kind == "LinearGradientBrush") return ParseLinearGradientBrush(element);
    if (kind == "RadialGradientBrush") return ParseRadialGradientBrush(element);
    if (kind == "ImageBrush") return ParseImageBrush(element);
    if (kind == "VisualBrush") return ParseVisualBrush(element);
    Refuse(node, "<" + std::string(kind) + "> is not a brush");
}

BrushPtr MarkupParser::ParseSolidColorBrush(const ElementReader& element) {
    SolidColorBrush brush;
    brush.color = Required(element, "Color", "a SolidColorBrush needs a Color",
                           [&](std::string_view text) { return ColorValue(text); });
    brush.opacity = Optional(element, "Opacity", Opacity).value_or(1);
    // Runs after every property this brush knows has been read, so any attribute or property
    // element left over makes the markup fail.
    element.RefuseUnknownProperties();
    return std::make_shared<const Brush>(std::move(brush));
}

BrushPtr MarkupParser::ParseLinearGradientBrush(const ElementReader& element) {
    LinearGradientBrush brush;
    ParseGradientCommon(element, &brush);
    brush.startPoint = Required(element, "StartPoint", "a LinearGradientBrush needs a StartPoint", ParsePoint);
    brush.endPoint = Required(element, "EndPoint", "a LinearGradientBrush needs a EndPoint", ParsePoint);
    element.RefuseUnknownProperties();
    return std::make_shared<const Brush>(std::move(brush));
}

BrushPtr MarkupParser::ParseRadialGradientBrush(const ElementReader& element) {
    RadialGradientBrush brush;
    ParseGradientCommon(element, &brush);
    brush.center = Required(element, "Center", "a RadialGradientBrush needs a Center", ParsePoint);
    brush.gradientOrigin =
        Required(element, "GradientOrigin", "a RadialGradientBrush needs a GradientOrigin", ParsePoint);
    // A negative radius is refused, while zero is accepted.
    auto radius = [](std::string_view text) {
        const double value = ParseNumber(text);
        if (value < 0) Fail(XPS_E_INVALID_MARKUP, "a negative radius");
        return value;
    };
    brush.radiusX = Required(element, "RadiusX", "a RadialGradientBrush needs a RadiusX", radius);
    brush.radiusY = Required(element, "RadiusY", "a RadialGradientBrush needs a RadiusY", radius);
    element.RefuseUnknownProperties();
    return std::make_shared<const Brush>(std::move(brush));
}

BrushPtr MarkupParser::ParseImageBrush(const ElementReader& element) {
    ImageBrush brush;
    ParseTileCommon(element, &brush);
    brush.imageSource = Required(element, "ImageSource", "an ImageBrush needs an ImageSource",
                                 [&](std::string_view text) { return ParseImageSource(text); });
    element.RefuseUnknownProperties();
    return std::make_shared<const Brush>(std::move(brush));
}

BrushPtr MarkupParser::ParseVisualBrush(const ElementReader& element) {
    VisualBrush brush;
    ParseTileCommon(element, &brush);
    // Children are refused again at this level, with a message that points to the
    // VisualBrush.Visual property form.
    if (!element.Children().empty())
        Refuse(element.Children().front(), "a VisualBrush holds its visual in VisualBrush.Visual");
    const std::optional<std::string_view> text = element.Attribute("Visual");
    const MarkupElement* property = element.Property("Visual");
    if (text && property) Fail(XPS_E_INVALID_MARKUP, "given both as attribute and element", element.PlaceOf("Visual"));
    // A property element yields a new Element owned by this brush. An attribute must be a
    // StaticResource that names a visual, which is shared with the dictionary. With neither,
    // brush.visual stays as VisualBrush constructs it.
    if (property) {
        brush.visual = std::make_shared<const Element>(ParseElement(PropertyValue(property)));
    } else if (text) {
        // The visual resolves through the same Lookup as brush resources, and a resource of
        // another kind fails with XPS_E_INVALID_LOOKUP_TYPE.
        brush.visual = At(element, "Visual", [&]() -> VisualPtr {
            const std::optional<std::string_view> key = StaticResourceKey(*text);
            if (!key) Fail(XPS_E_INVALID_MARKUP, "a Visual is given as a StaticResource");
            const Resource& resource = Lookup(*key);
            if (const VisualPtr* visual = std::get_if<VisualPtr>(&resource)) return *visual;
            Fail(XPS_E_INVALID_LOOKUP_TYPE, "the resource " + std::string(*key) + " is not a visual");
        });
    }
    element.RefuseUnknownProperties();
    return std::make_shared<const Brush>(std::move(brush));
}

}  // namespace Brindle::Runtime::Xpsom
