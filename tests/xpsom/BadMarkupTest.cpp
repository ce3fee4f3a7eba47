// Markup that cannot become a page: each ends CreatePageFromStream with the
// platform's status for it, and says where in the thread's error information.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "runtime/xml/XmlParse.h"
#include "xpsom/MarkupTesting.h"

namespace Brindle::Testing {
namespace {

using BadMarkup = MarkupTest;

// Parses each case's markup and requires its status, plus every listed fragment in the error text,
// such as a line number or an "<Element Attribute>" place.
TEST_F(BadMarkup, EachFaultEndsWithItsStatusAndPlace) {
    // Registers the font part so that the FontUri in the last case names an existing resource.
    AddFont("/Documents/1/Resources/Fonts/A.odttf");
    // name labels the trace; markup is the whole page text; status is what Parse must end with;
    // says lists fragments the error must contain. An empty says checks only the status.
    struct Case {
        const char* name;
        std::string markup;
        HRESULT status;
        std::vector<const char*> says;
    } cases[] = {
        {"not well-formed", PageOf("<Path>"), XPS_E_INVALID_MARKUP, {"not well-formed", "line 1"}},
        {"a document type", "<!DOCTYPE x [<!ENTITY a \"b\">]>" + PageOf(""), XPS_E_INVALID_MARKUP, {"document type"}},
        {"not a page", std::string("<Canvas xmlns=\"") + xpsNamespace + "\"/>", XPS_E_INVALID_MARKUP, {"Canvas"}},
        {"not the XPS namespace", "<FixedPage Width=\"1\" Height=\"1\"/>", XPS_E_INVALID_MARKUP, {"FixedPage"}},
        {"no width", std::string("<FixedPage xmlns=\"") + xpsNamespace + "\" Height=\"1\"/>", XPS_E_INVALID_PAGE_SIZE,
         {"Width"}},
        {"zero height", std::string("<FixedPage xmlns=\"") + xpsNamespace + "\" Width=\"1\" Height=\"0\"/>",
         XPS_E_INVALID_PAGE_SIZE, {"<FixedPage Height>"}},
        {"negative width", std::string("<FixedPage xmlns=\"") + xpsNamespace + "\" Width=\"-5\" Height=\"1\"/>",
         XPS_E_INVALID_PAGE_SIZE, {"Width"}},
        {"infinite width", std::string("<FixedPage xmlns=\"") + xpsNamespace + "\" Width=\"1e999\" Height=\"1\"/>",
         XPS_E_INVALID_FLOAT, {"Width"}},
        {"bad content box", PageOf("", " ContentBox=\"0,0,-1,5\""), XPS_E_INVALID_CONTENT_BOX, {"ContentBox"}},
        {"bad bleed box", PageOf("", " BleedBox=\"0,0,5\""), XPS_E_INVALID_BLEED_BOX, {"BleedBox"}},
        {"bad number", PageOf("\n\n<Path Opacity=\"half\"/>"), XPS_E_INVALID_MARKUP,
         {"line 3", "<Path Opacity>", "half"}},
        {"bad colour", PageOf("<Path Fill=\"#12\"/>"), XPS_E_INVALID_MARKUP, {"<Path Fill>"}},
        {"bad matrix", PageOf("<Canvas RenderTransform=\"1,0,0,1\"/>"), XPS_E_INVALID_MARKUP,
         {"<Canvas RenderTransform>"}},
        {"NaN in a matrix", PageOf("<Canvas RenderTransform=\"1,0,0,1,0,NaN\"/>"), XPS_E_INVALID_MARKUP,
         {"RenderTransform"}},
        // Only a move to infinity is read (as an element that never shows);
        // "Infinity" is no number anywhere else.
        {"an infinite scale", PageOf("\n<Canvas RenderTransform=\"Infinity,0,0,1,0,0\"/>"), XPS_E_INVALID_MARKUP,
         {"line 2", "<Canvas RenderTransform>", "Infinity"}},
        {"Infinity in geometry", PageOf("\n<Path Data=\"M 0,0 L Infinity,1\"/>"), XPS_E_INVALID_MARKUP,
         {"line 2", "<Path Data>"}},
        {"bad geometry", PageOf("<Path Data=\"M 0,0 L 1\"/>"), XPS_E_INVALID_MARKUP, {"<Path Data>", "character"}},
        {"infinite geometry", PageOf("<Path Data=\"M 0,0 L 1e400,1\"/>"), XPS_E_INVALID_FLOAT, {"<Path Data>"}},
        {"unknown XPS element", PageOf("<Canvas><Rectangle/></Canvas>"), XPS_E_INVALID_MARKUP, {"Rectangle"}},
        {"unknown property element", PageOf("<Path><Path.Bogus><SolidColorBrush Color=\"#000000\"/></Path.Bogus></Path>"),
         XPS_E_INVALID_MARKUP, {}},
        {"property of another element", PageOf("<Path><Canvas.Fill/></Path>"), XPS_E_INVALID_MARKUP, {"Canvas.Fill"}},
        {"attribute and property element", PageOf("<Path Fill=\"#000000\"><Path.Fill><SolidColorBrush Color=\"#000000\"/>"
                                                  "</Path.Fill></Path>"),
         XPS_E_INVALID_MARKUP, {"Fill"}},
        {"not a brush", PageOf("<Path><Path.Fill><PathGeometry/></Path.Fill></Path>"), XPS_E_INVALID_MARKUP,
         {"PathGeometry"}},
        {"bad enum", PageOf("<Path StrokeLineJoin=\"Sharp\"/>"), XPS_E_INVALID_MARKUP, {"StrokeLineJoin"}},
        {"gradient without stops", PageOf("<Path><Path.Fill><LinearGradientBrush StartPoint=\"0,0\" EndPoint=\"1,1\"/>"
                                          "</Path.Fill></Path>"),
         XPS_E_INVALID_MARKUP, {"GradientStops"}},
        {"figures twice", PageOf("<Path><Path.Data><PathGeometry Figures=\"M0,0 L1,1\"><PathFigure StartPoint=\"0,0\"/>"
                                 "</PathGeometry></Path.Data></Path>"),
         XPS_E_BOTH_PATHFIGURE_AND_ABBR_SYNTAX_PRESENT, {"Figures"}},
        {"glyphs without a font", PageOf("<Glyphs FontRenderingEmSize=\"1\"/>"), XPS_E_INVALID_FONT_URI, {"FontUri"}},
        {"a cluster past the indices",
         PageOf("<Glyphs FontRenderingEmSize=\"1\" FontUri=\"../Resources/Fonts/A.odttf\" UnicodeString=\"Hello\" "
                "Indices=\"(1:3)43;44\"/>"),
         XPS_E_INVALID_MARKUP, {"<Glyphs Indices>", "3 glyphs where 2 are left"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed parsed = Parse(c.markup);
        // The error text is printed on any mismatch, so a wrong status shows what the parser
        // reported.
        EXPECT_EQ(parsed.status, c.status) << parsed.error;
        for (const char* text : c.says) EXPECT_NE(parsed.error.find(text), std::string::npos) << parsed.error;
    }
}

// Parses the same page while libxml2 allocations are made to fail. Every run must end either in a
// whole page or in a failure status, never in a partly read tree.
TEST_F(BadMarkup, AParserAllocationFailureFailsThePageAndNeverLeavesItHalfRead) {
    const std::string markup = PageOf(
        "<Path Data=\"M 0,0 L 1,1\" Fill=\"#FF000000\"/><Canvas><Path Data=\"M 0,0 L 2,2\"/></Canvas>"
        "<Path Data=\"M 0,0 L 3,3\" Fill=\"#FF000000\"/>");
    // Every allocation libxml2 makes for the parse fails in its turn.
    bool outOfMemorySeen = false;
    // Each value of failing moves the forced failure one allocation later in the parse; 400 values
    // bound the loop.
    for (long failing = 0; failing < 400; ++failing) {
        SCOPED_TRACE(failing);
        Runtime::Xml::FailXmlAllocationsAfter(failing);
        const Parsed parsed = Parse(markup);
        // -1 turns the forced failure off straight after the parse, so no later parse in this loop
        // or in other tests runs with a failing allocator.
        Runtime::Xml::FailXmlAllocationsAfter(-1);
        if (parsed.status == S_OK) {
            // A successful run must hold all three top-level children, the two Paths and the
            // Canvas, so success never means a page with elements missing.
            EXPECT_EQ(parsed.tree->children.size(), 3u);
        } else {
            // A failed run may end with either of these two statuses; any other status fails the
            // test and is printed.
            EXPECT_TRUE(parsed.status == E_OUTOFMEMORY || parsed.status == XPS_E_INVALID_MARKUP) << parsed.status;
            outOfMemorySeen = outOfMemorySeen || parsed.status == E_OUTOFMEMORY;
        }
    }
    // At least one run must report E_OUTOFMEMORY, which shows that the forced failures reached the
    // parse rather than every run passing untouched.
    EXPECT_TRUE(outOfMemorySeen);
}

}  // namespace
}  // namespace Brindle::Testing
