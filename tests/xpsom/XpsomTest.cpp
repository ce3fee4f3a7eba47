/*
 * Tests the XPS object model factories: part names checked and compared, font, image and colour
 * profile resources made over a stream, part resources' four collections, and empty markup
 * refused. The fixture adds to ObjectModelFactories, which supplies factory and opcFactory, a
 * fresh empty in-memory stream for each test, released in TearDown before the base tears down.
 * Path reads a URI's path back as UTF-16 so it can be compared with the text a name was made from.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/ComPtr.h"
#include "platform/XpsDocumentApi.h"
#include "support/ObjectModelFactories.h"

namespace Brindle {
namespace {

// The BSTR's length comes from SysStringLen, so the copy does not depend on a terminator; the BSTR
// is freed once copied.
std::u16string Path(IUri* uri) {
    BSTR path = nullptr;
    EXPECT_EQ(uri->GetPath(&path), S_OK);
    std::u16string text(path, SysStringLen(path));
    SysFreeString(path);
    return text;
}

class ObjectModel : public Testing::ObjectModelFactories {
protected:
    void SetUp() override {
        ObjectModelFactories::SetUp();
        // With a null handle and TRUE the stream allocates and frees its own memory; it starts
        // empty, which the empty-markup test relies on.
        ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    }
    void TearDown() override {
        // The stream is released before the base TearDown, the reverse of SetUp's order.
        stream.Reset();
        ObjectModelFactories::TearDown();
    }

    // ASSERT cannot be used in a function returning a value, so a failed creation is recorded and
    // a null name is returned.
    ComPtr<IOpcPartUri> Name(const char16_t* text) {
        ComPtr<IOpcPartUri> name;
        EXPECT_EQ(opcFactory->CreatePartUri(text, &name), S_OK);
        return name;
    }

    ComPtr<IStream> stream;
};

// Names must start with a slash and have no empty, "." or ".." segment and no trailing slash, and
// each percent escape needs two hex digits; non-ASCII letters are accepted.
TEST_F(ObjectModel, PartNamesAreCheckedAsThePackageConventionsNameThem) {
    struct Case {
        const char16_t* text;
        bool valid;
    } cases[] = {
        {u"/Documents/1/Pages/1.fpage", true},
        {u"/a", true},
        {u"/Resources/Fonts/0A1B%2Dx.odttf", true},
        {u"/r\u00e9sum\u00e9.png", true},
        {u"", false},
        {u"/", false},
        {u"Documents/1.fpage", false},
        {u"/Documents//1.fpage", false},
        {u"/Documents/./1.fpage", false},
        {u"/Documents/../1.fpage", false},
        {u"/..", false},
        {u"/Documents/", false},
        {u"/a%2", false},
        {u"/a%zz", false},
        {u"/a%", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
        ComPtr<IOpcPartUri> name;
        const HRESULT status = opcFactory->CreatePartUri(c.text, &name);
        if (c.valid) {
            ASSERT_EQ(status, S_OK);
            // A valid name's path reads back exactly as it was written.
            EXPECT_EQ(Path(name.Get()), c.text);
        } else {
            // A refused name leaves the out pointer null; a null text is E_POINTER rather than
            // E_INVALIDARG.
            EXPECT_EQ(status, E_INVALIDARG);
            EXPECT_FALSE(name);
        }
    }
    ComPtr<IOpcPartUri> name;
    EXPECT_EQ(opcFactory->CreatePartUri(nullptr, &name), E_POINTER);
}

TEST_F(ObjectModel, PartNamesCompareWithoutRegardToCase) {
    // The sentinel 7 proves each comparison writes result.
    INT result = 7;
    // Comparison ignores case: "/Resources/Image.PNG" equals "/resources/image.png", "/a" sorts
    // before "/B", and "/ab" after "/A".
    ASSERT_EQ(Name(u"/Resources/Image.PNG")->ComparePartUri(Name(u"/resources/image.png").Get(), &result), S_OK);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(Name(u"/a")->ComparePartUri(Name(u"/B").Get(), &result), S_OK);
    EXPECT_LT(result, 0);
    ASSERT_EQ(Name(u"/ab")->ComparePartUri(Name(u"/A").Get(), &result), S_OK);
    EXPECT_GT(result, 0);
    // A part name answers for the URI interfaces it derives from.
    ComPtr<IUri> uri;
    EXPECT_EQ(Name(u"/x").As(uri), S_OK);
}

TEST_F(ObjectModel, ResourcesKeepTheirStreamNameAndKind) {
    ComPtr<IXpsOMFontResource> font;
    // The resource holds the very stream it was given, checked by pointer, along with its name and
    // embedding option.
    ASSERT_EQ(factory->CreateFontResource(stream.Get(), XPS_FONT_EMBEDDING_OBFUSCATED, Name(u"/f.odttf").Get(), FALSE,
                                          &font),
              S_OK);
    ComPtr<IStream> held;
    ComPtr<IOpcPartUri> name;
    XPS_FONT_EMBEDDING embedding{};
    ASSERT_EQ(font->GetStream(&held), S_OK);
    EXPECT_EQ(held.Get(), stream.Get());
    ASSERT_EQ(font->GetPartName(&name), S_OK);
    EXPECT_EQ(Path(name.Get()), u"/f.odttf");
    ASSERT_EQ(font->GetEmbeddingOption(&embedding), S_OK);
    EXPECT_EQ(embedding, XPS_FONT_EMBEDDING_OBFUSCATED);
    ComPtr<IXpsOMPart> part;
    // A font resource also answers for IXpsOMPart.
    EXPECT_EQ(font.As(part), S_OK);

    ComPtr<IXpsOMImageResource> image;
    ASSERT_EQ(factory->CreateImageResource(stream.Get(), XPS_IMAGE_TYPE_WDP, Name(u"/i.wdp").Get(), &image), S_OK);
    XPS_IMAGE_TYPE imageType{};
    ASSERT_EQ(image->GetImageType(&imageType), S_OK);
    EXPECT_EQ(imageType, XPS_IMAGE_TYPE_WDP);
    ASSERT_EQ(image->GetPartName(&name), S_OK);
    EXPECT_EQ(Path(name.Get()), u"/i.wdp");

    ComPtr<IXpsOMColorProfileResource> profile;
    ASSERT_EQ(factory->CreateColorProfileResource(stream.Get(), Name(u"/c.icc").Get(), &profile), S_OK);
    ASSERT_EQ(profile->GetStream(&held), S_OK);
    EXPECT_EQ(held.Get(), stream.Get());

    // The factories refuse these cast enumeration values with E_INVALIDARG, and a null stream with
    // E_POINTER.
    EXPECT_EQ(factory->CreateFontResource(stream.Get(), XPS_FONT_EMBEDDING{0}, Name(u"/f").Get(), FALSE, &font),
              E_INVALIDARG);
    EXPECT_EQ(factory->CreateImageResource(stream.Get(), XPS_IMAGE_TYPE{6}, Name(u"/i").Get(), &image), E_INVALIDARG);
    EXPECT_EQ(factory->CreateColorProfileResource(nullptr, Name(u"/c").Get(), &profile), E_POINTER);
}

TEST_F(ObjectModel, PartResourcesHoldFourCollectionsInAppendOrder) {
    ComPtr<IXpsOMPartResources> resources;
    ASSERT_EQ(factory->CreatePartResources(&resources), S_OK);
    ComPtr<IXpsOMFontResourceCollection> fonts;
    ComPtr<IXpsOMImageResourceCollection> images;
    ComPtr<IXpsOMColorProfileResourceCollection> profiles;
    ComPtr<IXpsOMRemoteDictionaryResourceCollection> dictionaries;
    ASSERT_EQ(resources->GetFontResources(&fonts), S_OK);
    ASSERT_EQ(resources->GetImageResources(&images), S_OK);
    ASSERT_EQ(resources->GetColorProfileResources(&profiles), S_OK);
    ASSERT_EQ(resources->GetRemoteDictionaryResources(&dictionaries), S_OK);
    // The sentinel 9 shows that GetCount writes the count.
    UINT count = 9;
    for (auto counted : {fonts->GetCount(&count), images->GetCount(&count), profiles->GetCount(&count),
                         dictionaries->GetCount(&count)}) {
        EXPECT_EQ(counted, S_OK);
        EXPECT_EQ(count, 0u);
    }

    for (const char16_t* name : {u"/a.ttf", u"/b.ttf"}) {
        ComPtr<IXpsOMFontResource> font;
        ASSERT_EQ(factory->CreateFontResource(stream.Get(), XPS_FONT_EMBEDDING_NORMAL, Name(name).Get(), FALSE, &font),
                  S_OK);
        // Fonts are appended in order, so index 1 later holds /b.ttf.
        ASSERT_EQ(fonts->Append(font.Get()), S_OK);
    }
    // The collection is the object's own: fetched again, it holds the fonts.
    ComPtr<IXpsOMFontResourceCollection> again;
    ASSERT_EQ(resources->GetFontResources(&again), S_OK);
    ASSERT_EQ(again->GetCount(&count), S_OK);
    EXPECT_EQ(count, 2u);
    ComPtr<IXpsOMFontResource> second;
    ASSERT_EQ(again->GetAt(1, &second), S_OK);
    ComPtr<IOpcPartUri> name;
    ASSERT_EQ(second->GetPartName(&name), S_OK);
    EXPECT_EQ(Path(name.Get()), u"/b.ttf");
    // With two fonts, index 2 is out of range; appending null is E_POINTER.
    EXPECT_EQ(again->GetAt(2, &second), XPS_E_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(fonts->Append(nullptr), E_POINTER);
}

TEST_F(ObjectModel, EmptyMarkupIsRefusedAsInvalidMarkup) {
    ComPtr<IXpsOMPartResources> resources;
    ASSERT_EQ(factory->CreatePartResources(&resources), S_OK);
    ComPtr<IXpsOMPage> page;
    // The fixture's stream is still empty here, so both the page and the dictionary are refused
    // and their out pointers stay null.
    EXPECT_EQ(factory->CreatePageFromStream(stream.Get(), Name(u"/p.fpage").Get(), resources.Get(), FALSE, &page),
              XPS_E_INVALID_MARKUP);
    EXPECT_FALSE(page);
    ComPtr<IXpsOMRemoteDictionaryResource> dictionary;
    EXPECT_EQ(factory->CreateRemoteDictionaryResourceFromStream(stream.Get(), Name(u"/d.dict").Get(), resources.Get(),
                                                                &dictionary),
              XPS_E_INVALID_MARKUP);
    EXPECT_FALSE(dictionary);
}

}  // namespace
}  // namespace Brindle
