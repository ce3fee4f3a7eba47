// Pages parsed through CreatePageFromStream: what each element and property
// becomes in the tree, attribute or property element alike.

#include <gtest/gtest.h>

#include "runtime/com/Status.h"
#include "runtime/xpsom/ValueParse.h"
#include "xpsom/MarkupTesting.h"

namespace Brindle::Testing {
namespace {

using namespace Runtime::Xpsom;

// std::get and vector::at throw on a wrong kind or an out-of-range index. The test then fails with
// an exception instead of reading the wrong element.
template <class Kind>
const Kind& At(const std::vector<Element>& children, std::size_t i) {
    return std::get<Kind>(children.at(i).value);
}
// The brush must be non-null and hold a SolidColorBrush, or std::get throws bad_variant_access.
const SolidColorBrush& Solid(const BrushPtr& brush) { return std::get<SolidColorBrush>(*brush); }

using PageMarkup = MarkupTest;

// The first page gives no boxes, so both default to the whole page, 0,0,100,200. The second writes
// ContentBox with commas and BleedBox with spaces, and both forms are accepted. It reads them back
// through the IXpsOMPage getters as floats; a negative bleed origin is kept.
TEST_F(PageMarkup, FixedPageGivesItsSizeBoxesAndDefaults) {
    Parsed parsed = Parse(PageOf("", " xml:lang=\"en-US\" Name=\"First\""));
    ASSERT_EQ(parsed.status, S_OK) << parsed.error;
    EXPECT_EQ(parsed.tree->size, (Size{100, 200}));
    EXPECT_EQ(parsed.tree->contentBox, (Rect{0, 0, 100, 200}));
    EXPECT_EQ(parsed.tree->bleedBox, (Rect{0, 0, 100, 200}));
    EXPECT_EQ(parsed.tree->language, "en-US");
    EXPECT_EQ(parsed.tree->name, "First");

    parsed = Parse(PageOf("", " ContentBox=\"10,10,80,180\" BleedBox=\"-5 -5 110 210\""));
    ASSERT_EQ(parsed.status, S_OK) << parsed.error;
    XPS_SIZE size{};
    XPS_RECT content{}, bleed{};
    ASSERT_EQ(parsed.page->GetPageDimensions(&size), S_OK);
    ASSERT_EQ(parsed.page->GetContentBox(&content), S_OK);
    ASSERT_EQ(parsed.page->GetBleedBox(&bleed), S_OK);
    EXPECT_EQ(size.width, 100.0f);
    EXPECT_EQ(size.height, 200.0f);
    EXPECT_EQ(content.x, 10.0f);
    EXPECT_EQ(content.height, 180.0f);
    EXPECT_EQ(bleed.x, -5.0f);
    EXPECT_EQ(bleed.width, 110.0f);
}

// References are replaced in a single pass. "&amp;amp;" becomes "&amp;" and "x&#38;#38;y" becomes
// "x&#38;y", without expanding them a second time. A character reference above ASCII, such as
// U+00E9, comes back encoded as UTF-8.
TEST_F(PageMarkup, ReferencesInAttributeValuesAreReplaced) {
    const struct {
        const char* written;
        const char* read;
    } cases[] = {
        {"a&amp;b", "a&b"},
        {"&#38;&#x26;&amp;amp;", "&&&amp;"},
        {"&lt;&gt;&quot;&apos;", "<>\"'"},
        {"&#65;&#x42;&#xE9;", "AB\xC3\xA9"},
        {"x&#38;#38;y", "x&#38;y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        const Parsed parsed = Parse(PageOf("", std::string(" Name=\"") + c.written + "\""));
        ASSERT_EQ(parsed.status, S_OK) << parsed.error;
        EXPECT_EQ(parsed.tree->name, c.read);
    }
}

TEST_F(PageMarkup, BothNamespacesAndBothEncodingsAreRead) {
    // This page uses the OpenXPS namespace instead of the XPS one, with no other change.
    Parsed parsed = Parse(
        "<FixedPage xmlns=\"http://schemas.openxps.org/oxps/v1.0\" Width=\"5\" Height=\"6\">"
        "<Path Data=\"M0,0 L1,1\" Fill=\"#000000\"/></FixedPage>");
    ASSERT_EQ(parsed.status, S_OK) << parsed.error;
    EXPECT_EQ(parsed.tree->children.size(), 1u);

    std::string utf16, utf16be;
    // For ASCII text, each character followed by a zero byte is UTF-16 little-endian, and a zero
    // byte first gives big-endian.
    for (char c : PageOf("<Path Data=\"M0,0 L1,1\"/>")) {
        utf16 += std::string{c, '\0'};
        utf16be += std::string{'\0', c};
    }
    // Each encoding is tried with and without its byte-order mark, and the last case is UTF-8 with
    // its mark. The pages without a mark must have their encoding worked out from the bytes.
    for (const std::string& markup :
         {std::string("\xFF\xFE") + utf16, utf16, std::string("\xFE\xFF") + utf16be, utf16be,
          "\xEF\xBB\xBF" + PageOf("<Path/>")}) {
        parsed = Parse(markup);
        ASSERT_EQ(parsed.status, S_OK) << parsed.error;
        EXPECT_EQ(parsed.tree->size.width, 100);
        EXPECT_EQ(parsed.tree->children.size(), 1u);
    }
}

TEST_F(PageMarkup, PathPropertiesReadTheSameAsAttributesOrPropertyElements) {
    // In the abbreviated geometry, F1 selects the NonZero fill rule. "L 10,0 10,10" is one
    // polyline with two points, and Z closes the figure.
    const std::string asAttributes =
        "<Path Data=\"F1 M 0,0 L 10,0 10,10 Z\" Fill=\"#FF0000\" Stroke=\"#8000FF00\" StrokeThickness=\"2.5\" "
        "StrokeDashArray=\"1 2 3\" StrokeDashOffset=\"0.5\" StrokeDashCap=\"Round\" StrokeStartLineCap=\"Square\" "
        "StrokeEndLineCap=\"Triangle\" StrokeLineJoin=\"Bevel\" StrokeMiterLimit=\"4\" SnapsToDevicePixels=\"true\" "
        "RenderTransform=\"2,0,0,2,5,5\" Clip=\"M 0,0 L 1,0 1,1 Z\" Opacity=\"0.5\" OpacityMask=\"#80000000\" "
        "Name=\"p1\" FixedPage.NavigateUri=\"http://example.com\" AutomationProperties.Name=\"x\"/>";
    // The element form leaves out Name, NavigateUri and AutomationProperties, so those are not
    // checked below. Its two single-point PolyLineSegments must come back as one segment holding
    // both points, matching the attribute form.
    const std::string asElements =
        "<Path StrokeThickness=\"2.5\" StrokeDashArray=\"1 2 3\" StrokeDashOffset=\"0.5\" StrokeDashCap=\"Round\" "
        "StrokeStartLineCap=\"Square\" StrokeEndLineCap=\"Triangle\" StrokeLineJoin=\"Bevel\" StrokeMiterLimit=\"4\" "
        "SnapsToDevicePixels=\"true\" Opacity=\"0.5\">"
        "<Path.RenderTransform><MatrixTransform Matrix=\"2,0,0,2,5,5\"/></Path.RenderTransform>"
        "<Path.Clip><PathGeometry Figures=\"M 0,0 L 1,0 1,1 Z\"/></Path.Clip>"
        "<Path.OpacityMask><SolidColorBrush Color=\"#80000000\"/></Path.OpacityMask>"
        "<Path.Fill><SolidColorBrush Color=\"#FF0000\"/></Path.Fill>"
        "<Path.Stroke><SolidColorBrush Color=\"#8000FF00\"/></Path.Stroke>"
        "<Path.Data><PathGeometry FillRule=\"NonZero\"><PathFigure StartPoint=\"0,0\" IsClosed=\"true\">"
        "<PolyLineSegment Points=\"10,0\"/><PolyLineSegment Points=\"10,10\"/></PathFigure></PathGeometry></Path.Data>"
        "</Path>";
    for (const std::string& path : {asAttributes, asElements}) {
        SCOPED_TRACE(path);
        const Parsed parsed = Parse(PageOf(path));
        ASSERT_EQ(parsed.status, S_OK) << parsed.error;
        const Path& p = At<Path>(parsed.tree->children, 0);
        ASSERT_TRUE(p.data);
        EXPECT_EQ(p.data->fillRule, FillRule::NonZero);
        ASSERT_EQ(p.data->figures.size(), 1u);
        EXPECT_TRUE(p.data->figures[0].isClosed);
        ASSERT_EQ(p.data->figures[0].segments.size(), 1u);
        EXPECT_EQ(std::get<PolyLineSegment>(p.data->figures[0].segments[0]).points,
                  (std::vector<Point>{{10, 0}, {10, 10}}));
        EXPECT_FLOAT_EQ(Solid(p.fill).color.red, 1);
        // The stroke's alpha byte is 0x80 = 128, read as 128/255.
        EXPECT_FLOAT_EQ(Solid(p.stroke).color.alpha, 128 / 255.f);
        EXPECT_EQ(p.strokeThickness, 2.5);
        EXPECT_EQ(p.strokeDashArray, (std::vector<double>{1, 2, 3}));
        EXPECT_EQ(p.strokeDashOffset, 0.5);
        EXPECT_EQ(p.strokeDashCap, LineCap::Round);
        EXPECT_EQ(p.strokeStartLineCap, LineCap::Square);
        EXPECT_EQ(p.strokeEndLineCap, LineCap::Triangle);
        EXPECT_EQ(p.strokeLineJoin, LineJoin::Bevel);
        EXPECT_EQ(p.strokeMiterLimit, 4);
        EXPECT_TRUE(p.snapsToDevicePixels);
        EXPECT_EQ(p.renderTransform, (Matrix{2, 0, 0, 2, 5, 5}));
        ASSERT_TRUE(p.clip);
        EXPECT_EQ(p.clip->figures.size(), 1u);
        EXPECT_EQ(p.opacity, 0.5);
        ASSERT_TRUE(p.opacityMask);
        // The whole page is built on one line, so the Path's recorded line is 1.
        EXPECT_EQ(p.line, 1);
    }

    // A bare Path keeps the defaults: no geometry or fill, thickness 1, miter limit 10 and no
    // transform.
    const Parsed plain = Parse(PageOf("<Path/>"));
    ASSERT_EQ(plain.status, S_OK) << plain.error;
    const Path& p = At<Path>(plain.tree->children, 0);
    EXPECT_FALSE(p.data);
    EXPECT_FALSE(p.fill);
    EXPECT_EQ(p.strokeThickness, 1);
    EXPECT_EQ(p.strokeMiterLimit, 10);
    EXPECT_FALSE(p.renderTransform);
}

TEST_F(PageMarkup, PathFiguresKeepEverySegmentKindWithItsStroke) {
    // PathGeometry has no FillRule here, so the default is EvenOdd. The figure gives no IsClosed,
    // so it stays open.
    const Parsed parsed = Parse(PageOf(
        "<Path><Path.Data><PathGeometry><PathGeometry.Transform><MatrixTransform Matrix=\"1,0,0,1,3,4\"/>"
        "</PathGeometry.Transform><PathFigure StartPoint=\"1,2\" IsFilled=\"false\">"
        "<PolyBezierSegment Points=\"1,1 2,2 3,3\" IsStroked=\"false\"/>"
        "<PolyQuadraticBezierSegment Points=\"4,4 5,5\"/>"
        "<ArcSegment Point=\"9,9\" Size=\"3,4\" RotationAngle=\"45\" IsLargeArc=\"true\" SweepDirection=\"Clockwise\"/>"
        "</PathFigure></PathGeometry></Path.Data></Path>"));
    ASSERT_EQ(parsed.status, S_OK) << parsed.error;
    const PathGeometry& geometry = *At<Path>(parsed.tree->children, 0).data;
    EXPECT_EQ(geometry.fillRule, FillRule::EvenOdd);
    EXPECT_EQ(geometry.transform, (Matrix{1, 0, 0, 1, 3, 4}));
    const PathFigure& figure = geometry.figures.at(0);
    EXPECT_EQ(figure.startPoint, (Point{1, 2}));
    EXPECT_FALSE(figure.isFilled);
    EXPECT_FALSE(figure.isClosed);
    ASSERT_EQ(figure.segments.size(), 3u);
    // IsStroked="false" is kept on its own segment; the segments after it keep the default.
    EXPECT_FALSE(std::get<PolyBezierSegment>(figure.segments[0]).isStroked);
    EXPECT_EQ(std::get<PolyQuadraticBezierSegment>(figure.segments[1]).points.size(), 2u);
    const ArcSegment& arc = std::get<ArcSegment>(figure.segments[2]);
    EXPECT_EQ(arc.point, (Point{9, 9}));
    EXPECT_EQ(arc.size, (Size{3, 4}));
    EXPECT_EQ(arc.rotationAngle, 45);
    EXPECT_TRUE(arc.isLargeArc);
    EXPECT_EQ(arc.sweepDirection, SweepDirection::Clockwise);
}

TEST_F(PageMarkup, CanvasKeepsItsChildrenInDocumentOrder) {
    const Parsed parsed = Parse(PageOf(
        "<Canvas Opacity=\"0.25\" RenderOptions.EdgeMode=\"Aliased\" Clip=\"M0,0 L5,5 Z\">\n"
        "<Path Name=\"a\"/>\n<Canvas><Path/></Canvas>\n<Path/></Canvas>"
        "<Canvas Opacity=\"7\"/>"));
    ASSERT_EQ(parsed.status, S_OK) << parsed.error;
    ASSERT_EQ(parsed.tree->children.size(), 2u);
    const Canvas& canvas = At<Canvas>(parsed.tree->children, 0);
    EXPECT_EQ(canvas.opacity, 0.25);
    EXPECT_EQ(canvas.edgeMode, EdgeMode::Aliased);
    EXPECT_TRUE(canvas.clip);
    ASSERT_EQ(canvas.children.size(), 3u);
    EXPECT_EQ(At<Path>(canvas.children, 0).line, 2);
    EXPECT_EQ(At<Canvas>(canvas.children, 1).children.size(), 1u);
    EXPECT_EQ(At<Path>(canvas.children, 2).line, 4);
    // An opacity of 7 is clamped to 1.
    EXPECT_EQ(At<Canvas>(parsed.tree->children, 1).opacity, 1) << "opacity beyond 1 is 1";
}

// A transform that moves by Infinity leaves the Canvas in the tree with no children and no
// transform. The Glyphs inside are still read, so a missing font part still fails the page.
TEST_F(PageMarkup, AnElementMovedToInfinityIsKeptAsAnEmptyCanvas) {
    AddFont("/Resources/f.odttf");
    const Parsed parsed = Parse(PageOf(
        "<Canvas RenderTransform=\"1,0,0,1,49.4,Infinity\"><Glyphs FontUri=\"/Resources/f.odttf\" "
        "FontRenderingEmSize=\"7\" UnicodeString=\"x\" Fill=\"#000000\"/></Canvas>"));
    ASSERT_EQ(parsed.status, S_OK) << parsed.error;
    const Canvas& canvas = At<Canvas>(parsed.tree->children, 0);
    EXPECT_TRUE(canvas.children.empty());
    EXPECT_FALSE(canvas.renderTransform);
    // Its content is still checked.
    EXPECT_EQ(Parse(PageOf("<Canvas RenderTransform=\"1,0,0,1,0,Infinity\"><Glyphs FontUri=\"/missing.odttf\" "
                           "FontRenderingEmSize=\"7\"/></Canvas>"))
                  .status,
              XPS_E_MISSING_PART_REFERENCE);
}

TEST_F(PageMarkup, GlyphsResolveTheirFontAndKeepTheirText) {
    AddFont("/Documents/1/Resources/Fonts/A.odttf");
    // The resource is named A.odttf, while the markup refers to a.odttf relatively with face #2.
    // It resolves to the resource under the resource's own spelling. UnicodeString begins with the
    // "{}" escape, which is removed and leaves "{braces}".
    const Parsed parsed = Parse(PageOf(
        "<Glyphs OriginX=\"10\" OriginY=\"20.5\" FontRenderingEmSize=\"12\" FontUri=\"../Resources/Fonts/a.odttf#2\" "
        "UnicodeString=\"{}{braces}\" Indices=\"(2:1)5,50;;7,,1,-1\" BidiLevel=\"1\" IsSideways=\"true\" "
        "StyleSimulations=\"BoldSimulation\" CaretStops=\"FT\" DeviceFontName=\"Dev\" Fill=\"sc#1,0,0.5\"/>"));
    ASSERT_EQ(parsed.status, S_OK) << parsed.error;
    const Glyphs& glyphs = *At<GlyphsPtr>(parsed.tree->children, 0);
    EXPECT_EQ(glyphs.originX, 10);
    EXPECT_EQ(glyphs.originY, 20.5);
    EXPECT_EQ(glyphs.fontRenderingEmSize, 12);
    ASSERT_TRUE(glyphs.font);
    EXPECT_EQ(glyphs.font->partName, "/Documents/1/Resources/Fonts/A.odttf") << "as the resource names it";
    EXPECT_TRUE(glyphs.font->font);
    EXPECT_EQ(glyphs.font->faceIndex, 2);
    EXPECT_EQ(glyphs.unicodeString, u"{braces}");
    // "(2:1)5,50;;7,,1,-1" gives three entries. The first is a cluster of 2 code units and 1 glyph
    // with index 5. The second is empty, so it has no index. The third has index 7, no advance,
    // uOffset 1 and vOffset -1.
    ASSERT_EQ(glyphs.indices.size(), 3u);
    EXPECT_EQ(glyphs.indices[0].clusterCodeUnits, 2);
    EXPECT_EQ(glyphs.indices[0].index, 5u);
    EXPECT_FALSE(glyphs.indices[1].index);
    EXPECT_EQ(glyphs.indices[2].vOffset, -1);
    EXPECT_EQ(glyphs.bidiLevel, 1);
    EXPECT_TRUE(glyphs.isSideways);
    EXPECT_EQ(glyphs.styleSimulations, StyleSimulations::BoldSimulation);
    EXPECT_EQ(glyphs.caretStops, "FT");
    EXPECT_EQ(glyphs.deviceFontName, "Dev");
    // The sc# prefix gives a brush in the scRGB space.
    EXPECT_EQ(Solid(glyphs.fill).color.space, Color::Space::ScRgb);
}

// Calls ParseGlyphIndices directly. Without parentheses a cluster is 1 code unit and 1 glyph, and
// "(3)" sets only the code units. An empty field leaves the index or advance unset. A single
// trailing empty entry is dropped: "" gives 0 entries, ";" gives 1 and " 1 ; 2 ;" gives 2.
TEST(GlyphIndices, EntriesTakeClustersAndEmptyFields) {
    struct Case {
        const char* text;
        std::size_t count;
        int codeUnits, glyphs;
        std::optional<std::uint32_t> index;
        std::optional<double> advance;
        double uOffset, vOffset;
    } cases[] = {
        {"", 0, 1, 1, {}, {}, 0, 0},
        {"12", 1, 1, 1, 12u, {}, 0, 0},
        {"12,55.5", 1, 1, 1, 12u, 55.5, 0, 0},
        {",30", 1, 1, 1, {}, 30.0, 0, 0},
        {"1,2,3,4", 1, 1, 1, 1u, 2.0, 3, 4},
        {"(3)9", 1, 3, 1, 9u, {}, 0, 0},
        {"(2:3)9,,,-2;4;5", 3, 2, 3, 9u, {}, 0, -2},
        {" 1 ; 2 ;", 2, 1, 1, 1u, {}, 0, 0},
        {";", 1, 1, 1, {}, {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::vector<GlyphIndex> indices = ParseGlyphIndices(c.text);
        ASSERT_EQ(indices.size(), c.count);
        if (!c.count) continue;
        EXPECT_EQ(indices[0].clusterCodeUnits, c.codeUnits);
        EXPECT_EQ(indices[0].clusterGlyphs, c.glyphs);
        EXPECT_EQ(indices[0].index, c.index);
        EXPECT_EQ(indices[0].advance, c.advance);
        EXPECT_EQ(indices[0].uOffset, c.uOffset);
        EXPECT_EQ(indices[0].vOffset, c.vOffset);
    }
    // These are refused: text, a fifth field, a zero cluster, a non-number or unclosed cluster, a
    // negative index and a bad advance. A cluster whose glyph count is not met by the entries that
    // follow is refused too, such as 3 glyphs with 2 entries, or 2 glyphs with 1.
    for (const char* text : {"a", "1,2,3,4,5", "(0)1", "(2:x)1", "(2", "-1", "1,x", "(1:3)43;44", "1;(1:2)2"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(ParseGlyphIndices(text), Runtime::Failure);
    }
}

TEST_F(PageMarkup, BrushesKeepEveryAttribute) {
    AddImage("/Documents/1/Resources/Images/photo.jpg");
    AddProfile("/Documents/1/Resources/p.icc");
    // ContextColor takes a profile part and then channels. The first channel is alpha, so
    // "1,0.5,0.25,0" keeps {0.5, 0.25, 0} as the color channels. The relative profile path
    // resolves against /Documents/1/Pages.
    const Parsed parsed = Parse(PageOf(
        "<Path Fill=\"ContextColor ../Resources/p.icc 1,0.5,0.25,0\">"
        "<Path.Stroke><LinearGradientBrush StartPoint=\"0,0\" EndPoint=\"10,0\" MappingMode=\"Absolute\" "
        "SpreadMethod=\"Reflect\" ColorInterpolationMode=\"ScRgbLinearInterpolation\" Opacity=\"0.5\" "
        "Transform=\"1,0,0,1,2,0\"><LinearGradientBrush.GradientStops>"
        "<GradientStop Color=\"#FF0000\" Offset=\"0.8\"/><GradientStop Color=\"#0000FF\" Offset=\"0.2\"/>"
        "</LinearGradientBrush.GradientStops></LinearGradientBrush></Path.Stroke>"
        "<Path.OpacityMask><RadialGradientBrush Center=\"5,5\" GradientOrigin=\"4,4\" RadiusX=\"3\" RadiusY=\"2\" "
        "MappingMode=\"RelativeToBoundingBox\"><RadialGradientBrush.Transform><MatrixTransform Matrix=\"2,0,0,2,0,0\"/>"
        "</RadialGradientBrush.Transform><RadialGradientBrush.GradientStops><GradientStop Color=\"#000000\" "
        "Offset=\"0\"/></RadialGradientBrush.GradientStops></RadialGradientBrush></Path.OpacityMask></Path>"
        "<Path><Path.Fill><ImageBrush ImageSource=\"../Resources/Images/photo.jpg\" Viewbox=\"0,0,96,96\" "
        "Viewport=\"0 0 10 10\" ViewboxUnits=\"Absolute\" ViewportUnits=\"Absolute\" TileMode=\"FlipY\" "
        "Opacity=\"0.75\"/></Path.Fill></Path>"
        "<Path><Path.Fill><ImageBrush ImageSource=\"{ColorConvertedBitmap /Documents/1/Resources/Images/photo.jpg "
        "/Documents/1/Resources/p.icc}\" Viewbox=\"0,0,1,1\" Viewport=\"0,0,1,1\"/></Path.Fill></Path>"));
    ASSERT_EQ(parsed.status, S_OK) << parsed.error;
    const Path& first = At<Path>(parsed.tree->children, 0);
    const Color& context = Solid(first.fill).color;
    EXPECT_EQ(context.space, Color::Space::Context);
    ASSERT_TRUE(context.profile);
    EXPECT_EQ(context.profile->partName, "/Documents/1/Resources/p.icc");
    EXPECT_TRUE(context.profile->resource);
    EXPECT_EQ(context.channels, (std::vector<float>{0.5f, 0.25f, 0}));

    const auto& linear = std::get<LinearGradientBrush>(*first.stroke);
    EXPECT_EQ(linear.endPoint, (Point{10, 0}));
    EXPECT_EQ(linear.spreadMethod, SpreadMethod::Reflect);
    EXPECT_EQ(linear.colorInterpolationMode, ColorInterpolationMode::ScRgbLinearInterpolation);
    EXPECT_EQ(linear.opacity, 0.5);
    EXPECT_EQ(linear.transform, (Matrix{1, 0, 0, 1, 2, 0}));
    ASSERT_EQ(linear.gradientStops.size(), 2u);
    // The stops are written with 0.8 before 0.2 and are not sorted by offset.
    EXPECT_EQ(linear.gradientStops[0].offset, 0.8) << "stops stay in document order";
    EXPECT_FLOAT_EQ(linear.gradientStops[1].color.blue, 1);

    const auto& radial = std::get<RadialGradientBrush>(*first.opacityMask);
    EXPECT_EQ(radial.center, (Point{5, 5}));
    EXPECT_EQ(radial.gradientOrigin, (Point{4, 4}));
    EXPECT_EQ(radial.radiusX, 3);
    EXPECT_EQ(radial.radiusY, 2);
    EXPECT_EQ(radial.mappingMode, MappingMode::RelativeToBoundingBox);
    EXPECT_EQ(radial.transform, (Matrix{2, 0, 0, 2, 0, 0}));

    const auto& image = std::get<ImageBrush>(*At<Path>(parsed.tree->children, 1).fill);
    EXPECT_EQ(image.viewbox, (Rect{0, 0, 96, 96}));
    EXPECT_EQ(image.viewport, (Rect{0, 0, 10, 10}));
    EXPECT_EQ(image.tileMode, TileMode::FlipY);
    EXPECT_EQ(image.opacity, 0.75);
    ASSERT_TRUE(image.imageSource);
    EXPECT_EQ(image.imageSource->partName, "/Documents/1/Resources/Images/photo.jpg");
    EXPECT_TRUE(image.imageSource->image);
    // A plain ImageSource brings no profile.
    EXPECT_FALSE(image.imageSource->profile);

    const auto& converted = std::get<ImageBrush>(*At<Path>(parsed.tree->children, 2).fill);
    ASSERT_TRUE(converted.imageSource->profile);
    // Both references to p.icc must give the same profile object.
    EXPECT_EQ(converted.imageSource->profile, context.profile) << "one profile object per part";
}

TEST_F(PageMarkup, VisualBrushesHoldTheirVisualAndNest) {
    // The outer VisualBrush takes its Visual from a property element. The inner one takes it as a
    // StaticResource from the page's own dictionary, which is declared under the x key namespace
    // that PageOf provides.
    const Parsed parsed = Parse(PageOf(
        "<FixedPage.Resources><ResourceDictionary>"
        "<Path x:Key=\"dot\" Data=\"M0,0 L1,1\" Fill=\"#000000\"/>"
        "</ResourceDictionary></FixedPage.Resources>"
        "<Path Data=\"M0,0 L9,9\"><Path.Fill><VisualBrush Viewbox=\"0,0,1,1\" Viewport=\"0,0,2,2\" TileMode=\"Tile\">"
        "<VisualBrush.Visual><Canvas><Path Data=\"M0,0 L1,0\"><Path.Fill>"
        "<VisualBrush Viewbox=\"0,0,1,1\" Viewport=\"0,0,1,1\" Visual=\"{StaticResource dot}\"/>"
        "</Path.Fill></Path></Canvas></VisualBrush.Visual></VisualBrush></Path.Fill></Path>"));
    ASSERT_EQ(parsed.status, S_OK) << parsed.error;
    const auto& outer = std::get<VisualBrush>(*At<Path>(parsed.tree->children, 0).fill);
    EXPECT_EQ(outer.tileMode, TileMode::Tile);
    ASSERT_TRUE(outer.visual);
    const Canvas& canvas = std::get<Canvas>(outer.visual->value);
    const auto& inner = std::get<VisualBrush>(*At<Path>(canvas.children, 0).fill);
    ASSERT_TRUE(inner.visual);
    EXPECT_TRUE(std::get<Path>(inner.visual->value).data);
}

}  // namespace
}  // namespace Brindle::Testing
