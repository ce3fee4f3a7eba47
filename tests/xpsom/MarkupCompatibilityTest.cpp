// Markup compatibility: what a page written for a later consumer, or with
// extensions of its own, leaves for this one to read.

#include <gtest/gtest.h>

#include "xpsom/MarkupTesting.h"

namespace Brindle::Testing {
namespace {

using namespace Runtime::Xpsom;

// The compatibility namespace plus a v2 namespace this consumer does not understand. The string
// starts with a space because PageOf appends it straight after the Height attribute. It does not
// make v2 ignorable; each test adds mc:Ignorable itself or leaves it out.
const char* const compatibility = " xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\""
                                  " xmlns:v2=\"http://example.com/xps/v2\"";

// The opacities of the page's top-level paths, in order: each case marks
// the path it expects to see with its own opacity.
std::vector<double> Opacities(const Parsed& parsed) {
    // Only direct children of the page are looked at. A Path counts here only if it ends up at the
    // top level, for example when ProcessContent lifts it out of an ignored element.
    std::vector<double> opacities;
    for (const Element& element : parsed.tree->children)
        if (auto* path = std::get_if<Path>(&element.value)) opacities.push_back(path->opacity);
    return opacities;
}

using MarkupCompatibility = MarkupTest;

TEST_F(MarkupCompatibility, UnderstoodContentIsKeptAndTheRestLeftOut) {
    struct Case {
        const char* name;
        const char* content;
        // The expected opacities, in document order; an empty list means no Path survived.
        std::vector<double> opacities;
    } cases[] = {
        {"ignorable element skipped", "<v2:Blur/><Path Opacity=\"0.1\"/>", {0.1}},
        {"ignorable element's content skipped too", "<v2:Group><Path Opacity=\"0.2\"/></v2:Group>", {}},
        {"ignorable attribute skipped", "<Path v2:Glow=\"5\" Opacity=\"0.3\"/>", {0.3}},
        {"choice taken when its namespace is understood",
         "<mc:AlternateContent><mc:Choice Requires=\"v2\"><Path Opacity=\"0.9\"/></mc:Choice>"
         "<mc:Choice Requires=\"xps\"><Path Opacity=\"0.4\"/></mc:Choice>"
         "<mc:Fallback><Path Opacity=\"0.8\"/></mc:Fallback></mc:AlternateContent>",
         {0.4}},
        {"fallback taken when no choice is understood",
         "<mc:AlternateContent><mc:Choice Requires=\"v2\"><Path Opacity=\"0.9\"/></mc:Choice>"
         "<mc:Fallback><Path Opacity=\"0.5\"/><Path Opacity=\"0.6\"/></mc:Fallback></mc:AlternateContent>",
         {0.5, 0.6}},
        {"nothing taken without a fallback",
         "<mc:AlternateContent><mc:Choice Requires=\"v2\"><Path/></mc:Choice></mc:AlternateContent>", {}},
        {"ignorable branch inside AlternateContent skipped",
         "<mc:AlternateContent><v2:Other/><mc:Fallback><Path Opacity=\"0.7\"/></mc:Fallback></mc:AlternateContent>",
         {0.7}},
    };
    // A failing ASSERT returns from the whole test, so a parse failure also skips the cases after
    // it; SCOPED_TRACE names the case that failed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each page makes v2 ignorable and declares the page's own namespace again under the xps
        // prefix. That lets Requires="xps" name an understood namespace: in the choice case the v2
        // choice (0.9) is passed over, the xps choice (0.4) is taken, and the fallback (0.8) is
        // dropped.
        const Parsed parsed = Parse(PageOf(c.content, std::string(compatibility) +
                                                          " xmlns:xps=\"http://schemas.microsoft.com/xps/2005/06\""
                                                          " mc:Ignorable=\"v2\""));
        ASSERT_EQ(parsed.status, S_OK) << parsed.error;
        EXPECT_EQ(Opacities(parsed), c.opacities);
    }
}

// ProcessContent drops only the v2:Group element itself and reads its children in its place. The
// Path that the "content skipped too" case loses therefore comes back at the top level.
TEST_F(MarkupCompatibility, ProcessContentKeepsTheChildrenOfAnIgnoredElement) {
    const Parsed parsed = Parse(PageOf("<v2:Group><Path Opacity=\"0.2\"/></v2:Group>",
                                       std::string(compatibility) + " mc:Ignorable=\"v2\" mc:ProcessContent=\"v2:Group\""));
    ASSERT_EQ(parsed.status, S_OK) << parsed.error;
    EXPECT_EQ(Opacities(parsed), std::vector<double>{0.2});
}

// No mc:Ignorable is given here, so v2 is only an unknown namespace. The five refusals are an
// unknown element, an unknown attribute, a Choice outside AlternateContent, an AlternateContent
// holding a child that is no branch, and a Choice without Requires.
TEST_F(MarkupCompatibility, WhatIsNeitherUnderstoodNorIgnorableIsRefused) {
    for (const char* content : {"<v2:Blur/>", "<Path v2:Glow=\"5\"/>", "<mc:Choice Requires=\"v2\"/>",
                                "<mc:AlternateContent><Path/></mc:AlternateContent>",
                                "<mc:AlternateContent><mc:Choice><Path/></mc:Choice></mc:AlternateContent>"}) {
        SCOPED_TRACE(content);
        const Parsed parsed = Parse(PageOf(content, compatibility));
        EXPECT_EQ(parsed.status, XPS_E_INVALID_MARKUP);
        EXPECT_NE(parsed.error.find("line 1"), std::string::npos) << parsed.error;
    }
}

}  // namespace
}  // namespace Brindle::Testing

namespace Brindle::Testing {
namespace {

// Expected counts: the outer Canvas gets the fallback's 6000 paths plus its nested Canvas, then
// another 6000 plus another nested Canvas, which is 12002 children. The last nested Canvas holds
// its inner Canvas plus 6000 paths, which is 6001, and that inner Canvas holds 6000.
TEST_F(MarkupCompatibility, ContentSpanningMuchMarkupIsReadWholeAsItsMarkupIsGivenBack) {
    // Markup is given back as each element is read; what is still to be
    // read needs the elements around it (the namespace declarations, the
    // mc:Ignorable above it, the branch it was chosen from), several hundred
    // kilobytes of markup later.
    constexpr int count = 6000;
    std::string paths;
    for (int i = 0; i < count; ++i)
        paths += "<Path v2:Glow=\"1\" Opacity=\"0.5\" Data=\"M 0,0 L 10,10 20,0 Z\"><Path.Fill>"
                 "<SolidColorBrush Color=\"#FF102030\"/></Path.Fill></Path>\n";
    const std::string nested = "<Canvas><Canvas>" + paths + "</Canvas>" + paths + "</Canvas>";
    // mc:Ignorable sits on the Canvas and not on the page. It must therefore still apply to the
    // v2:Glow of every Path below it, including the ones read long after the Canvas start tag.
    const std::string content = "<Canvas mc:Ignorable=\"v2\"><mc:AlternateContent><mc:Fallback>" + paths + nested +
                                "</mc:Fallback></mc:AlternateContent>" + paths + nested + "</Canvas>";
    // Only the two namespaces are declared on the page; the ignorable setting comes from the
    // Canvas.
    const Parsed parsed = Parse(PageOf(content, compatibility));
    ASSERT_EQ(parsed.status, S_OK) << parsed.error;
    const Canvas& canvas = std::get<Canvas>(parsed.tree->children.at(0).value);
    ASSERT_EQ(canvas.children.size(), 2u * (count + 1));
    const Canvas& inner = std::get<Canvas>(canvas.children.back().value);
    ASSERT_EQ(inner.children.size(), count + 1u);
    EXPECT_EQ(std::get<Canvas>(inner.children.front().value).children.size(), static_cast<std::size_t>(count));
    // Index count - 1 is the last Path taken from the fallback, just before the fallback's nested
    // Canvas. Its Glow must be skipped and its opacity read.
    EXPECT_EQ(std::get<Path>(canvas.children[count - 1].value).opacity, 0.5);
}

}  // namespace
}  // namespace Brindle::Testing
