// The XPS object-model factory, as CoCreateInstance makes it for
// CLSID_XpsOMObjectFactory. Pages and remote dictionaries are parsed from
// their markup here, with every reference resolved against the part
// resources given: a page that is made draws without further parsing, and a
// page that is refused leaves its reason in the thread's error information.

#include <exception>
#include <new>

#include "com/Text.h"
#include "com/ClassTable.h"
#include "com/ErrorInfo.h"
#include "com/RuntimeObject.h"
#include "com/StreamText.h"
#include "xpsom/MarkupParser.h"
#include "xpsom/Page.h"
#include "xpsom/PartResources.h"

namespace Brindle::Runtime::Xpsom {
namespace {

std::string PartNameText(IOpcPartUri* partUri) {
    BSTR path = nullptr;
    if (FAILED(partUri->GetPath(&path)) || !path) return {};
    std::string name = Text::ToUtf8(reinterpret_cast<const char16_t*>(path));
    SysFreeString(path);
    return name;
}

// Reads the part's markup and hands its root element to `build`; a failure
// becomes its status with the reason in the thread's error information.
template <class Build>
HRESULT FromMarkup(IStream* markup, IOpcPartUri* partUri, IXpsOMPartResources* resources, Build&& build) {
    const std::string partName = PartNameText(partUri);
    try {
        // Read in pieces: no copy of the whole markup is held beside its
        // tree (big pages are mostly one geometry of many megabytes).
        const std::unique_ptr<MarkupTree> tree = ReadMarkupTree(markup);
        MarkupParser parser(partName, resources);
        return build(parser, *tree);
    } catch (const Failure& failure) {
        SetErrorDescription(partName + ": " + failure.what());
        return failure.Code();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::exception& failure) {
        // Nothing else is expected from the parser; whatever it is, it ends
        // this page rather than the process.
        SetErrorDescription(partName + ": " + failure.what());
        return E_UNEXPECTED;
    }
}

class ObjectModelFactory final : public RuntimeObject<IXpsOMObjectFactory> {
public:
    HRESULT CreateRemoteDictionaryResourceFromStream(IStream* markup, IOpcPartUri* partUri,
                                                     IXpsOMPartResources* resources,
                                                     IXpsOMRemoteDictionaryResource** dictionary) override {
        if (!dictionary) return E_POINTER;
        *dictionary = nullptr;
        if (!markup || !partUri || !resources) return E_POINTER;
        return FromMarkup(markup, partUri, resources, [&](MarkupParser& parser, MarkupTree& tree) {
            return MakeRemoteDictionaryResource(parser.RemoteDictionary(tree), partUri, dictionary);
        });
    }

    HRESULT CreatePartResources(IXpsOMPartResources** partResources) override {
        return MakePartResources(partResources);
    }

    HRESULT CreatePageFromStream(IStream* markup, IOpcPartUri* partUri, IXpsOMPartResources* resources, BOOL,
                                 IXpsOMPage** page) override {
        if (!page) return E_POINTER;
        *page = nullptr;
        if (!markup || !partUri || !resources) return E_POINTER;
        return FromMarkup(markup, partUri, resources, [&](MarkupParser& parser, MarkupTree& tree) {
            return MakePage(parser.Page(tree), page);
        });
    }

    HRESULT CreateColorProfileResource(IStream* stream, IOpcPartUri* partUri,
                                       IXpsOMColorProfileResource** resource) override {
        return MakeColorProfileResource(stream, partUri, resource);
    }

    HRESULT CreateImageResource(IStream* stream, XPS_IMAGE_TYPE imageType, IOpcPartUri* partUri,
                                IXpsOMImageResource** resource) override {
        return MakeImageResource(stream, imageType, partUri, resource);
    }

    // The stream is taken as it is: a font still obfuscated in its package
    // form is the object model's to undo when it draws.
    HRESULT CreateFontResource(IStream* stream, XPS_FONT_EMBEDDING embedding, IOpcPartUri* partUri, BOOL,
                               IXpsOMFontResource** resource) override {
        return MakeFontResource(stream, embedding, partUri, resource);
    }
};

HRESULT CreateObjectModelFactory(REFIID iid, void** object) {
    ComPtr<ObjectModelFactory> factory = MakeRuntimeObject<ObjectModelFactory>();
    if (!factory) return E_OUTOFMEMORY;
    return factory->QueryInterface(iid, object);
}

const ClassRegistration registration{CLSID_XpsOMObjectFactory, &CreateObjectModelFactory};

}  // namespace
}  // namespace Brindle::Runtime::Xpsom
