#pragma once
// A stand-in for the XPS object-model factory: it keeps what it was asked
// to make, in order, in a log of lines ("font /Resources/a.ttf 2"), can be
// told to fail any of its operations, and makes pages that answer for their
// size without any markup being parsed.

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "platform/XpsDocumentApi.h"
#include "runtime/com/ClassTable.h"
#include "support/FakeObject.h"

namespace Brindle::Testing {

// The text of a part name (ASCII), or "?" when it cannot be read.
std::string PartNameText(IOpcPartUri* partName);
// The whole of a memory stream, read from its start.
std::string StreamText(IStream* stream);

// A page of the object model: its boxes, and the status each of their
// queries answers with (the box is handed out whatever the status).
class FakeXpsPage : public FakeObject<IXpsOMPage> {
public:
    std::string partName;
    std::string markup;
    XPS_SIZE size{816.0f, 1056.0f};
    XPS_RECT bleedBox{0.0f, 0.0f, 816.0f, 1056.0f};
    XPS_RECT contentBox{0.0f, 0.0f, 816.0f, 1056.0f};
    HRESULT dimensionsStatus = S_OK;
    HRESULT bleedStatus = S_OK;
    HRESULT contentStatus = S_OK;

    HRESULT GetPageDimensions(XPS_SIZE* out) override {
        *out = size;
        return dimensionsStatus;
    }
    HRESULT GetContentBox(XPS_RECT* out) override {
        *out = contentBox;
        return contentStatus;
    }
    HRESULT GetBleedBox(XPS_RECT* out) override {
        *out = bleedBox;
        return bleedStatus;
    }
};

class FakeObjectModelFactory : public FakeObject<IXpsOMObjectFactory> {
public:
    // What was made and appended, in order.
    std::vector<std::string> log;
    // Operation name to the status it fails with: CreatePartResources,
    // GetFontResources, GetImageResources, GetColorProfileResources,
    // GetRemoteDictionaryResources, AppendFont, AppendImage,
    // AppendColorProfile, AppendRemoteDictionary, CreateFontResource,
    // CreateImageResource, CreateColorProfileResource,
    // CreateRemoteDictionaryResourceFromStream, CreatePageFromStream.
    std::map<std::string, HRESULT> failures;
    // Whether CreatePartResources succeeds without handing out resources.
    bool partResourcesMissing = false;
    // The contents of the resources made, by part name.
    std::map<std::string, std::string> contents;
    // Every page made; the factory keeps a reference on each.
    std::vector<ComPtr<FakeXpsPage>> pages;
    // The size of the pages it makes.
    XPS_SIZE pageSize{816.0f, 1056.0f};

    HRESULT Failure(const std::string& operation) const;

    HRESULT CreateRemoteDictionaryResourceFromStream(IStream* markup, IOpcPartUri* partUri,
                                                     IXpsOMPartResources* resources,
                                                     IXpsOMRemoteDictionaryResource** dictionary) override;
    HRESULT CreatePartResources(IXpsOMPartResources** partResources) override;
    HRESULT CreatePageFromStream(IStream* markup, IOpcPartUri* partUri, IXpsOMPartResources* resources,
                                 BOOL reuseObjects, IXpsOMPage** page) override;
    HRESULT CreateColorProfileResource(IStream* stream, IOpcPartUri* partUri,
                                       IXpsOMColorProfileResource** resource) override;
    HRESULT CreateImageResource(IStream* stream, XPS_IMAGE_TYPE imageType, IOpcPartUri* partUri,
                                IXpsOMImageResource** resource) override;
    HRESULT CreateFontResource(IStream* stream, XPS_FONT_EMBEDDING embedding, IOpcPartUri* partUri,
                               BOOL isObfSourceStream, IXpsOMFontResource** resource) override;
};

// Registers a creator of fake object-model factories for
// CLSID_XpsOMObjectFactory for its lifetime, and puts back what was
// registered before. Every factory made is kept in `made`.
class FakeObjectModelRegistration {
public:
    FakeObjectModelRegistration();
    ~FakeObjectModelRegistration();
    FakeObjectModelRegistration(const FakeObjectModelRegistration&) = delete;
    FakeObjectModelRegistration& operator=(const FakeObjectModelRegistration&) = delete;

    // The factories made while registered, in order.
    static std::vector<ComPtr<FakeObjectModelFactory>>& Made();
    // Set up each factory before it is handed out.
    static std::map<std::string, HRESULT>& Failures();
    static XPS_SIZE& PageSize();

private:
    Runtime::ClassCreator previous;
};

}  // namespace Brindle::Testing
