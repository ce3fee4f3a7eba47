/*
 * Test fixture that builds pages through the XPS object-model factory and reads back the tree the
 * parser made. PageOf wraps content in a FixedPage. Parse streams markup into CreatePageFromStream
 * against the fixture's part resources, then queries the page for IPageModel to get the tree.
 * Tests register images, fonts, profiles and dictionaries under part names before calling Parse,
 * so references in the markup can resolve. SetUp creates the resources after the base fixture is
 * ready, and TearDown releases them first.
 */
#pragma once
// What the object-model tests share: the real factories, part resources
// holding named stand-in parts, and a page or dictionary parsed from markup
// with the status, tree and error text it ends with.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "runtime/com/ErrorInfo.h"
#include "platform/ComPtr.h"
#include "platform/XpsDocumentApi.h"
#include "runtime/com/Text.h"
#include "runtime/com/StreamText.h"
#include "runtime/xpsom/PageModel.h"
#include "support/ObjectModelFactories.h"

namespace Brindle::Testing {

inline constexpr const char* xpsNamespace = "http://schemas.microsoft.com/xps/2005/06";
// Declared under the x prefix by PageOf, so x:Key attributes in page resources resolve.
inline constexpr const char* keyNamespace = "http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key";

// A FixedPage of 100 x 200 with the given content, both namespaces declared.
inline std::string PageOf(const std::string& content, const std::string& attributes = "") {
    // The extra attributes go straight after Height with nothing in between, so each must begin
    // with a space.
    return std::string("<FixedPage xmlns=\"") + xpsNamespace + "\" xmlns:x=\"" + keyNamespace +
           "\" Width=\"100\" Height=\"200\"" + attributes + ">" + content + "</FixedPage>";
}

struct Parsed {
    // Stays E_FAIL until Parse stores the factory's result.
    HRESULT status = E_FAIL;
    // Null after a failed parse, or when the page does not expose IPageModel.
    std::shared_ptr<const Runtime::Xpsom::FixedPage> tree;
    ComPtr<IXpsOMPage> page;
    std::string error;  // the thread's error information after a failure
};

class MarkupTest : public ObjectModelFactories {
protected:
    void SetUp() override {
        ObjectModelFactories::SetUp();
        // The resources are created fresh for each test, so parts added in one test are never seen
        // by another.
        ASSERT_EQ(factory->CreatePartResources(&resources), S_OK);
    }
    void TearDown() override {
        resources.Reset();
        ObjectModelFactories::TearDown();
    }

    // CreatePartUri takes a wide string. The UTF-8 text is converted to UTF-16 and the char16_t
    // buffer is passed as LPCWSTR. A failure is only EXPECTed, so the caller then gets a null
    // name.
    ComPtr<IOpcPartUri> Name(const std::string& text) {
        ComPtr<IOpcPartUri> name;
        const std::u16string wide = Runtime::Text::ToUtf16(text);
        EXPECT_EQ(opcFactory->CreatePartUri(reinterpret_cast<LPCWSTR>(wide.c_str()), &name), S_OK) << text;
        return name;
    }
    // The stream is HGlobal-backed, and TRUE makes it free its memory on release. It is rewound
    // after the write; without the Seek a reader would start at the end and find nothing.
    ComPtr<IStream> StreamOf(const std::string& bytes) {
        ComPtr<IStream> stream;
        EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
        ULONG written = 0;
        EXPECT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), S_OK);
        LARGE_INTEGER start{};
        EXPECT_EQ(stream->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
        return stream;
    }

    void AddImage(const std::string& name) {
        ComPtr<IXpsOMImageResource> image;
        ASSERT_EQ(factory->CreateImageResource(StreamOf("png").Get(), XPS_IMAGE_TYPE_PNG, Name(name).Get(), &image), S_OK);
        ComPtr<IXpsOMImageResourceCollection> images;
        ASSERT_EQ(resources->GetImageResources(&images), S_OK);
        ASSERT_EQ(images->Append(image.Get()), S_OK);
    }
    void AddFont(const std::string& name) {
        ComPtr<IXpsOMFontResource> font;
        ASSERT_EQ(factory->CreateFontResource(StreamOf("ttf").Get(), XPS_FONT_EMBEDDING_NORMAL, Name(name).Get(), FALSE,
                                              &font),
                  S_OK);
        ComPtr<IXpsOMFontResourceCollection> fonts;
        ASSERT_EQ(resources->GetFontResources(&fonts), S_OK);
        ASSERT_EQ(fonts->Append(font.Get()), S_OK);
    }
    void AddProfile(const std::string& name) {
        ComPtr<IXpsOMColorProfileResource> profile;
        ASSERT_EQ(factory->CreateColorProfileResource(StreamOf("icc").Get(), Name(name).Get(), &profile), S_OK);
        ComPtr<IXpsOMColorProfileResourceCollection> profiles;
        ASSERT_EQ(resources->GetColorProfileResources(&profiles), S_OK);
        ASSERT_EQ(profiles->Append(profile.Get()), S_OK);
    }
    // Parses a dictionary part and adds it to the part resources.
    HRESULT AddDictionary(const std::string& name, const std::string& markup) {
        ComPtr<IXpsOMRemoteDictionaryResource> dictionary;
        const HRESULT status = factory->CreateRemoteDictionaryResourceFromStream(StreamOf(markup).Get(), Name(name).Get(),
                                                                                 resources.Get(), &dictionary);
        if (FAILED(status)) return status;
        ComPtr<IXpsOMRemoteDictionaryResourceCollection> dictionaries;
        EXPECT_EQ(resources->GetRemoteDictionaryResources(&dictionaries), S_OK);
        EXPECT_EQ(dictionaries->Append(dictionary.Get()), S_OK);
        return status;
    }

    // With the default part name the page lives under /Documents/1/Pages. A relative reference
    // such as ../Resources/x therefore resolves to /Documents/1/Resources/x.
    Parsed Parse(const std::string& markup, const std::string& partName = "/Documents/1/Pages/1.fpage") {
        Parsed parsed;
        // Clears any description left by earlier calls, so the text taken after a failure belongs
        // to this parse.
        Runtime::TakeErrorDescription();
        parsed.status = factory->CreatePageFromStream(StreamOf(markup).Get(), Name(partName).Get(), resources.Get(),
                                                      FALSE, &parsed.page);
        if (FAILED(parsed.status)) {
            parsed.error = Runtime::TakeErrorDescription();
            // A failed parse must not hand back a page.
            EXPECT_FALSE(parsed.page);
            return parsed;
        }
        ComPtr<Runtime::Xpsom::IPageModel> model;
        // The tree comes from the object behind the page and is reached through IPageModel.
        EXPECT_EQ(parsed.page.As(model), S_OK);
        if (model) parsed.tree = model->Tree();
        return parsed;
    }

    ComPtr<IXpsOMPartResources> resources;
};

}  // namespace Brindle::Testing
