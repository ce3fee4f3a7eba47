// The XPS object-model factory, as CoCreateInstance makes it for
// CLSID_XpsOMObjectFactory. Pages and remote dictionaries are parsed from
// their markup by the object model proper; until it is part of the runtime,
// those two operations are refused with E_NOTIMPL.

#include "com/ClassTable.h"
#include "com/RuntimeObject.h"
#include "xpsom/PartResources.h"

namespace Brindle::Runtime::Xpsom {
namespace {

class ObjectModelFactory final : public RuntimeObject<IXpsOMObjectFactory> {
public:
    HRESULT CreateRemoteDictionaryResourceFromStream(IStream* markup, IOpcPartUri* partUri,
                                                     IXpsOMPartResources* resources,
                                                     IXpsOMRemoteDictionaryResource** dictionary) override {
        if (!dictionary) return E_POINTER;
        *dictionary = nullptr;
        if (!markup || !partUri || !resources) return E_POINTER;
        return E_NOTIMPL;
    }

    HRESULT CreatePartResources(IXpsOMPartResources** partResources) override {
        return MakePartResources(partResources);
    }

    HRESULT CreatePageFromStream(IStream* markup, IOpcPartUri* partUri, IXpsOMPartResources* resources, BOOL,
                                 IXpsOMPage** page) override {
        if (!page) return E_POINTER;
        *page = nullptr;
        if (!markup || !partUri || !resources) return E_POINTER;
        return E_NOTIMPL;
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
