// Markup compatibility: what a page written for a later consumer, or with
// extensions of its own, leaves for this one to read.

#include <gtest/gtest.h>

#include "xpsom/MarkupTesting.h"

namespace Brindle::Testing {
namespace {

using namespace Runtime::Xpsom;

const char* const compatibility = " xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\""
                                  " xmlns:v2=\"http://example.com/xps/v2\"";

// The opacities of the page's top-level paths, in order: each case marks
// the path it expects to see with its own opacity.
std::vector<double> Opacities(const Parsed& parsed) {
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed parsed = Parse(PageOf(c.content, std::string(compatibility) +
                                                          " xmlns:xps=\"http://schemas.microsoft.com/xps/2005/06\""
                                                          " mc:Ignorable=\"v2\""));
        ASSERT_EQ(parsed.status, S_OK) << parsed.error;
        EXPECT_EQ(Opacities(parsed), c.opacities);
    }
}

TEST_F(MarkupCompatibility, ProcessContentKeepsTheChildrenOfAnIgnoredElement) {
    const Parsed parsed = Parse(PageOf("<v2:Group><Path Opacity=\"0.2\"/></v2:Group>",
                                       std::string(compatibility) + " mc:Ignorable=\"v2\" mc:ProcessContent=\"v2:Group\""));
    ASSERT_EQ(parsed.status, S_OK) << parsed.error;
    EXPECT_EQ(Opacities(parsed), std::vector<double>{0.2});
}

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
