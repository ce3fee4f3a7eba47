// StaticResource lookup through page, canvas and remote dictionaries.

#include <gtest/gtest.h>

#include "xpsom/MarkupTesting.h"

namespace Brindle::Testing {
namespace {

using namespace Runtime::Xpsom;

// Returns child i's value as the alternative Kind; at() throws on a missing index and std::get
// throws when the child holds another kind, so a tree of the wrong shape ends the test with an
// exception instead of reading the wrong node.
template <class Kind>
const Kind& At(const std::vector<Element>& children, std::size_t i) {
    return std::get<Kind>(children.at(i).value);
}

// Wraps the entries in a ResourceDictionary root that binds the default namespace and the x
// prefix, so x:Key on each entry resolves; attributes are spliced in as written, so they need
// their own leading space, as in " Source=\"d.dict\"".
std::string Dictionary(const std::string& entries, const std::string& attributes = "") {
    return std::string("<ResourceDictionary xmlns=\"") + xpsNamespace + "\" xmlns:x=\"" + keyNamespace + "\"" +
           attributes + ">" + entries + "</ResourceDictionary>";
}

using Resources = MarkupTest;

// The page dictionary defines ink, box and half, and the canvas redefines ink as blue; the Clip
// reference has extra spaces around its key, which must still resolve to the page's box.
TEST_F(Resources, TheNearestScopeWinsAndResourcesAreSharedNotCopied) {
    const Parsed parsed = Parse(PageOf(
        "<FixedPage.Resources><ResourceDictionary>"
        "<SolidColorBrush x:Key=\"ink\" Color=\"#FF0000\"/>"
        "<PathGeometry x:Key=\"box\" Figures=\"M0,0 L1,0 1,1 Z\"/>"
        "<MatrixTransform x:Key=\"half\" Matrix=\"0.5,0,0,0.5,0,0\"/>"
        "</ResourceDictionary></FixedPage.Resources>"
        "<Path Fill=\"{StaticResource ink}\" Data=\"{StaticResource box}\" RenderTransform=\"{StaticResource half}\"/>"
        "<Canvas><Canvas.Resources><ResourceDictionary>"
        "<SolidColorBrush x:Key=\"ink\" Color=\"#0000FF\"/>"
        "</ResourceDictionary></Canvas.Resources>"
        "<Path Fill=\"{StaticResource ink}\" Clip=\"{StaticResource  box }\"/>"
        "</Canvas>"
        "<Path Fill=\"{StaticResource ink}\"/>"));
    ASSERT_EQ(parsed.status, S_OK) << parsed.error;
    // Children keep markup order: 0 is the first Path, 1 the Canvas (whose child 0 is the inner
    // Path), 2 the last Path.
    const Path& first = At<Path>(parsed.tree->children, 0);
    const Path& inner = At<Path>(At<Canvas>(parsed.tree->children, 1).children, 0);
    const Path& last = At<Path>(parsed.tree->children, 2);
    EXPECT_FLOAT_EQ(std::get<SolidColorBrush>(*inner.fill).color.blue, 1) << "the canvas's own key wins inside it";
    // The fill and data checks compare what the paths hold; by the test's name and messages, equal
    // means one object reached from both uses.
    EXPECT_EQ(first.fill, last.fill) << "outside the canvas, the page's brush, shared";
    EXPECT_EQ(first.data, inner.clip) << "one geometry object for every use";
    // A transform resource is compared as a Matrix value, all six numbers.
    EXPECT_EQ(first.renderTransform, (Matrix{0.5, 0, 0, 0.5, 0, 0}));
}

// In the first page tile is defined before pattern uses it and the parse succeeds; in the second
// the order is swapped and the parse fails, even though nothing on the page uses pattern.
TEST_F(Resources, EntriesMayUseEarlierEntriesButNotLaterOnes) {
    Parsed parsed = Parse(PageOf(
        "<FixedPage.Resources><ResourceDictionary>"
        "<Path x:Key=\"tile\" Data=\"M0,0 L1,1\" Fill=\"#000000\"/>"
        "<VisualBrush x:Key=\"pattern\" Viewbox=\"0,0,1,1\" Viewport=\"0,0,1,1\" Visual=\"{StaticResource tile}\"/>"
        "</ResourceDictionary></FixedPage.Resources><Path Fill=\"{StaticResource pattern}\"/>"));
    ASSERT_EQ(parsed.status, S_OK) << parsed.error;

    parsed = Parse(PageOf(
        "<FixedPage.Resources><ResourceDictionary>"
        "<VisualBrush x:Key=\"pattern\" Viewbox=\"0,0,1,1\" Viewport=\"0,0,1,1\" Visual=\"{StaticResource tile}\"/>"
        "<Path x:Key=\"tile\" Data=\"M0,0 L1,1\"/>"
        "</ResourceDictionary></FixedPage.Resources>"));
    EXPECT_EQ(parsed.status, XPS_E_MISSING_RESOURCE_KEY);
    // The refusal must name the key that could not be found.
    EXPECT_NE(parsed.error.find("tile"), std::string::npos) << parsed.error;
}

// The page lives at /Documents/1/Pages/1.fpage, so ../../../Resources/Shared.dict climbs to the
// root; inside the dictionary, Images/tile.png resolves against /Resources/Shared.dict to
// /Resources/Images/tile.png, not against the page.
TEST_F(Resources, ARemoteDictionaryResolvesItsOwnNamesRelativeToItself) {
    AddImage("/Resources/Images/tile.png");
    ASSERT_EQ(AddDictionary("/Resources/Shared.dict",
                            Dictionary("<ImageBrush x:Key=\"photo\" ImageSource=\"Images/tile.png\" "
                                       "Viewbox=\"0,0,1,1\" Viewport=\"0,0,1,1\"/>"
                                       "<SolidColorBrush x:Key=\"ink\" Color=\"#00FF00\"/>")),
              S_OK);
    const Parsed parsed = Parse(PageOf(
        "<FixedPage.Resources><ResourceDictionary Source=\"../../../Resources/Shared.dict\"/></FixedPage.Resources>"
        "<Canvas><Canvas.Resources><ResourceDictionary><SolidColorBrush x:Key=\"ink\" Color=\"#000000\"/>"
        "</ResourceDictionary></Canvas.Resources><Path Fill=\"{StaticResource photo}\" Stroke=\"{StaticResource ink}\"/>"
        "</Canvas><Path Fill=\"{StaticResource ink}\"/>"));
    ASSERT_EQ(parsed.status, S_OK) << parsed.error;
    const Path& inner = At<Path>(At<Canvas>(parsed.tree->children, 0).children, 0);
    EXPECT_EQ(std::get<ImageBrush>(*inner.fill).imageSource->partName, "/Resources/Images/tile.png");
    // Inside the canvas its own black ink (green 0) wins over the remote one; outside, the remote
    // green ink (green 1) applies.
    EXPECT_FLOAT_EQ(std::get<SolidColorBrush>(*inner.stroke).color.green, 0);
    EXPECT_FLOAT_EQ(std::get<SolidColorBrush>(*At<Path>(parsed.tree->children, 1).fill).color.green, 1);
}

// Each case is parsed as a fresh page; the error must carry both a word naming the cause and the
// page's part name.
TEST_F(Resources, BadReferencesAndDictionariesAreRefused) {
    AddImage("/Resources/a.png");
    ASSERT_EQ(AddDictionary("/Resources/d.dict", Dictionary("<SolidColorBrush x:Key=\"k\" Color=\"#000000\"/>")), S_OK);
    struct Case {
        const char* name;
        std::string content;
        HRESULT status;
        const char* says;
    } cases[] = {
        {"never defined", "<Path Fill=\"{StaticResource nothing}\"/>", XPS_E_MISSING_RESOURCE_KEY, "nothing"},
        {"defined after use",
         "<Path Fill=\"{StaticResource late}\"/><Canvas><Canvas.Resources><ResourceDictionary>"
         "<SolidColorBrush x:Key=\"late\" Color=\"#000000\"/></ResourceDictionary></Canvas.Resources></Canvas>",
         XPS_E_MISSING_RESOURCE_KEY, "late"},
        {"duplicate key",
         "<FixedPage.Resources><ResourceDictionary><SolidColorBrush x:Key=\"a\" Color=\"#000000\"/>"
         "<SolidColorBrush x:Key=\"a\" Color=\"#FFFFFF\"/></ResourceDictionary></FixedPage.Resources>",
         XPS_E_DUPLICATE_RESOURCE_KEYS, "line 1"},
        {"no key",
         "<FixedPage.Resources><ResourceDictionary><SolidColorBrush Color=\"#000000\"/>"
         "</ResourceDictionary></FixedPage.Resources>",
         XPS_E_INVALID_RESOURCE_KEY, "SolidColorBrush"},
        {"wrong kind",
         "<FixedPage.Resources><ResourceDictionary><PathGeometry x:Key=\"g\" Figures=\"M0,0 L1,1\"/>"
         "</ResourceDictionary></FixedPage.Resources><Path Fill=\"{StaticResource g}\"/>",
         XPS_E_INVALID_LOOKUP_TYPE, "<Path Fill>"},
        {"missing dictionary",
         "<FixedPage.Resources><ResourceDictionary Source=\"/Resources/none.dict\"/></FixedPage.Resources>",
         XPS_E_MISSING_PART_REFERENCE, "none.dict"},
        {"source and entries",
         "<FixedPage.Resources><ResourceDictionary Source=\"/Resources/d.dict\"><SolidColorBrush x:Key=\"b\" "
         "Color=\"#000000\"/></ResourceDictionary></FixedPage.Resources>",
         XPS_E_BOTH_RESOURCE_AND_SOURCEATTR_PRESENT, "Source"},
        {"missing image",
         "<Path><Path.Fill><ImageBrush ImageSource=\"/Resources/b.png\" Viewbox=\"0,0,1,1\" Viewport=\"0,0,1,1\"/>"
         "</Path.Fill></Path>",
         XPS_E_MISSING_PART_REFERENCE, "b.png"},
        {"missing font", "<Glyphs FontUri=\"/f.ttf\" FontRenderingEmSize=\"1\"/>", XPS_E_MISSING_PART_REFERENCE, "f.ttf"},
        {"missing profile", "<Path Fill=\"ContextColor /p.icc 1,0,0,0\"/>", XPS_E_MISSING_PART_REFERENCE, "p.icc"},
        {"bad font index", "<Glyphs FontUri=\"/f.ttf#x\" FontRenderingEmSize=\"1\"/>", XPS_E_INVALID_FONT_URI, "#x"},
        {"not a reference", "<Path Fill=\"{DynamicResource k}\"/>", XPS_E_INVALID_MARKUP, "DynamicResource"},
    };
    // SCOPED_TRACE tags every failure in the loop with the case's name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed parsed = Parse(PageOf(c.content));
        EXPECT_EQ(parsed.status, c.status) << parsed.error;
        EXPECT_NE(parsed.error.find(c.says), std::string::npos) << parsed.error;
        EXPECT_NE(parsed.error.find("/Documents/1/Pages/1.fpage"), std::string::npos) << parsed.error;
    }
}

// Remote dictionaries are checked when added: an entry naming an image part that was never added,
// a dictionary that itself has a Source, and a page given as a dictionary are each refused.
TEST_F(Resources, ARemoteDictionaryWithABadReferenceIsRefusedWhenMade) {
    EXPECT_EQ(AddDictionary("/Resources/d.dict", Dictionary("<ImageBrush x:Key=\"i\" ImageSource=\"none.png\" "
                                                            "Viewbox=\"0,0,1,1\" Viewport=\"0,0,1,1\"/>")),
              XPS_E_MISSING_PART_REFERENCE);
    EXPECT_EQ(AddDictionary("/Resources/e.dict", Dictionary("", " Source=\"d.dict\"")), XPS_E_INVALID_MARKUP);
    EXPECT_EQ(AddDictionary("/Resources/f.dict", PageOf("")), XPS_E_INVALID_MARKUP);
}

}  // namespace
}  // namespace Brindle::Testing
