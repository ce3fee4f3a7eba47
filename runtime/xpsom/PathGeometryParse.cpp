// PathGeometry and PathFigure elements, geometry properties (Data, Clip)
// and transforms (MatrixTransform, the abbreviated matrix or a resource).

#include "xpsom/GeometryParse.h"
#include "xpsom/MarkupParser.h"
#include "xpsom/ValueParse.h"

namespace Brindle::Runtime::Xpsom {
namespace {


}  // namespace

// Reads a transform given either as an attribute or as a property element, but never as both. The
// attribute is a {StaticResource} key naming a transform or an abbreviated matrix, and the element
// must be a MatrixTransform with a Matrix. It returns nullopt when neither is present.
std::optional<Matrix> MarkupParser::TransformProperty(const ElementReader& element, std::string_view property) {
    const std::optional<std::string_view> text = element.Attribute(property);
    const MarkupElement* node = element.Property(property);
    if (text && node)
        Fail(XPS_E_INVALID_MARKUP, "given both as attribute and element", element.PlaceOf(property));
    if (text)
        return At(element, property, [&] {
            if (const std::optional<std::string_view> key = StaticResourceKey(*text)) {
                const Resource& resource = Lookup(*key);
                // A key that names any other kind of resource fails with XPS_E_INVALID_LOOKUP_TYPE
                // instead of being read as matrix text.
                if (const TransformPtr* transform = std::get_if<TransformPtr>(&resource)) return **transform;
                Fail(XPS_E_INVALID_LOOKUP_TYPE, "the resource " + std::string(*key) + " is not a transform");
            }
            // Reached only when the trimmed text does not start with "{"; any other text that
            // starts with "{" has already failed in StaticResourceKey.
            return ParseMatrix(*text);
        });
    if (!node) return std::nullopt;
    const MarkupElement* value = PropertyValue(node);
    if (!IsXpsElement(value, "MatrixTransform")) Refuse(value, "a transform is a MatrixTransform");
    const ElementReader transform(value);
    return Required(transform, "Matrix", "a MatrixTransform needs a Matrix", ParseMatrix);
}

// The property element form is parsed as a PathGeometry, and the attribute form is a resource key
// or abbreviated geometry text; null when the property is absent.
GeometryPtr MarkupParser::GeometryProperty(const ElementReader& element, std::string_view property) {
    const std::optional<std::string_view> text = element.Attribute(property);
    const MarkupElement* node = element.Property(property);
    if (text && node)
        Fail(XPS_E_INVALID_MARKUP, "given both as attribute and element", element.PlaceOf(property));
    if (node) return ParsePathGeometry(PropertyValue(node));
    if (!text) return nullptr;
    return At(element, property, [&]() -> GeometryPtr {
        if (const std::optional<std::string_view> key = StaticResourceKey(*text)) {
            const Resource& resource = Lookup(*key);
            // Returns the dictionary's own shared geometry, so every user of the key shares one
            // object.
            if (const GeometryPtr* geometry = std::get_if<GeometryPtr>(&resource)) return *geometry;
            Fail(XPS_E_INVALID_LOOKUP_TYPE, "the resource " + std::string(*key) + " is not a geometry");
        }
        // Only freshly parsed text starts a new geometry in points; a geometry from a dictionary
        // did so when its entry was parsed.
        points.StartGeometry();
        return std::make_shared<const PathGeometry>(ParseAbbreviatedGeometry(*text, &points));
    });
}

GeometryPtr MarkupParser::ParsePathGeometry(const MarkupElement* node) {
    if (!IsXpsElement(node, "PathGeometry"))
        Refuse(node, "<" + std::string(LocalName(node)) + "> is not a PathGeometry");
    const ElementReader element(node);
    PathGeometry geometry;
    points.StartGeometry();
    if (const std::optional<std::string_view> figures = element.Attribute("Figures")) {
        // Figures and child PathFigure elements exclude each other.
        if (!element.Children().empty())
            Fail(XPS_E_BOTH_PATHFIGURE_AND_ABBR_SYNTAX_PRESENT, "both Figures and PathFigure elements", element.PlaceOf("Figures"));
        geometry = At(element, "Figures", [&] { return ParseAbbreviatedGeometry(*figures, &points); });
    }
    // FillRule on the element wins over an F in Figures.
    if (const std::optional<FillRule> rule = Optional(element, "FillRule", ParseFillRule)) geometry.fillRule = *rule;
    // Stays nullopt when the PathGeometry has no Transform.
    geometry.transform = TransformProperty(element, "Transform");
    element.RefuseUnknownProperties();
    // When Figures is present the children are empty, so the figures come either from the text or
    // from here.
    for (const MarkupElement* child : element.Children()) ParsePathFigure(child, &geometry);
    return std::make_shared<const PathGeometry>(std::move(geometry));
}

// Appends one figure to geometry: its StartPoint counts as one point, IsClosed defaults to false
// and IsFilled to true, and each child must be an XPS segment element.
void MarkupParser::ParsePathFigure(const MarkupElement* node, PathGeometry* geometry) {
    if (!IsXpsElement(node, "PathFigure"))
        Refuse(node, "<" + std::string(LocalName(node)) + "> may not stand in a PathGeometry");
    const ElementReader element(node);
    PathFigure figure;
    points.Add(1);
    figure.startPoint = Required(element, "StartPoint", "a PathFigure needs a StartPoint", ParsePoint);
    figure.isClosed = Optional(element, "IsClosed", ParseBool).value_or(false);
    figure.isFilled = Optional(element, "IsFilled", ParseBool).value_or(true);
    for (const MarkupElement* child : element.Children()) {
        const ElementReader segment(child);
        const std::string_view kind = segment.Name();
        // IsStroked defaults to true for every segment kind.
        const bool stroked = Optional(segment, "IsStroked", ParseBool).value_or(true);
        auto segmentPoints = [&](std::size_t multiple) {
            return Required(segment, "Points", "a segment needs Points", [&](std::string_view text) {
                const std::vector<double> numbers = ParseNumberList(text, 0);
                // Each segment kind needs whole groups of points: a PolyBezierSegment (multiple 3)
                // needs numbers in sixes, so 12 numbers make 6 points and 8 numbers fail; an empty
                // list always fails.
                if (numbers.empty() || numbers.size() % (2 * multiple) != 0)
                    Fail(XPS_E_INVALID_MARKUP, "the wrong count of coordinates");
                points.Add(numbers.size() / 2);
                std::vector<Point> result(numbers.size() / 2);
                // Numbers pair up in order: 1 2 3 4 becomes (1, 2) and (3, 4).
                for (std::size_t i = 0; i < result.size(); ++i) result[i] = {numbers[2 * i], numbers[2 * i + 1]};
                return result;
            });
        };
        if (!IsXpsNamespace(child)) Refuse(child, "not a segment");
        if (kind == "PolyLineSegment") {
            AppendSegment(figure, PolyLineSegment{segmentPoints(1), stroked});
        } else if (kind == "PolyBezierSegment") {
            AppendSegment(figure, PolyBezierSegment{segmentPoints(3), stroked});
        } else if (kind == "PolyQuadraticBezierSegment") {
            AppendSegment(figure, PolyQuadraticBezierSegment{segmentPoints(2), stroked});
        } else if (kind == "ArcSegment") {
            ArcSegment arc;
            arc.isStroked = stroked;
            // The end point counts as one point; Size, RotationAngle, IsLargeArc and
            // SweepDirection are all required as well.
            arc.point = Required(segment, "Point", "an ArcSegment needs Point", ParsePoint);
            points.Add(1);
            arc.size = Required(segment, "Size", "an ArcSegment needs Size", ParseSize);
            arc.rotationAngle = Required(segment, "RotationAngle", "an ArcSegment needs RotationAngle", ParseNumber);
            arc.isLargeArc = Required(segment, "IsLargeArc", "an ArcSegment needs IsLargeArc", ParseBool);
            arc.sweepDirection =
                Required(segment, "SweepDirection", "an ArcSegment needs SweepDirection", ParseSweepDirection);
            figure.segments.emplace_back(arc);
        } else {
            Refuse(child, "<" + std::string(kind) + "> is not a segment");
        }
    }
    // The figure is added only after all its segments have parsed, so a failing segment adds
    // nothing to geometry.
    geometry->figures.push_back(std::move(figure));
}

}  // namespace Brindle::Runtime::Xpsom
