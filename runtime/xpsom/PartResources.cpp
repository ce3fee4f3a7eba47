// A resource holds the stream and the part name it was made with, one
// reference on each, and hands them out unchanged: the bytes are read only
// when a page is drawn.

#include "xpsom/PartResources.h"

#include <vector>

#include "com/RuntimeObject.h"

namespace Brindle::Runtime::Xpsom {
namespace {

// What every resource kind shares: its part name and its content stream.
template <class Self, class Resource>
class ResourceBase : public RuntimeObject<Chained<Resource, IXpsOMResource, IXpsOMPart>> {
public:
    ResourceBase(IStream* stream, IOpcPartUri* partName) : content(stream), partUri(partName) {}

    HRESULT GetPartName(IOpcPartUri** partName) override {
        if (!partName) return E_POINTER;
        *partName = ComPtr<IOpcPartUri>(partUri).Detach();
        return S_OK;
    }
    HRESULT GetStream(IStream** stream) override {
        if (!stream) return E_POINTER;
        *stream = ComPtr<IStream>(content).Detach();
        return S_OK;
    }

private:
    ComPtr<IStream> content;
    ComPtr<IOpcPartUri> partUri;
};

// The embedding option is stored as given; MakeFontResource has already limited it to the accepted
// range.
class FontResource final : public ResourceBase<FontResource, IXpsOMFontResource> {
public:
    FontResource(IStream* stream, XPS_FONT_EMBEDDING embedding, IOpcPartUri* partName)
        : ResourceBase(stream, partName), embeddingOption(embedding) {}

    HRESULT GetEmbeddingOption(XPS_FONT_EMBEDDING* embedding) override {
        if (!embedding) return E_POINTER;
        *embedding = embeddingOption;
        return S_OK;
    }

private:
    XPS_FONT_EMBEDDING embeddingOption;
};

// The image type is likewise range-checked by MakeImageResource before it reaches here.
class ImageResource final : public ResourceBase<ImageResource, IXpsOMImageResource> {
public:
    ImageResource(IStream* stream, XPS_IMAGE_TYPE imageType, IOpcPartUri* partName)
        : ResourceBase(stream, partName), type(imageType) {}

    HRESULT GetImageType(XPS_IMAGE_TYPE* imageType) override {
        if (!imageType) return E_POINTER;
        *imageType = type;
        return S_OK;
    }

private:
    XPS_IMAGE_TYPE type;
};

// Adds nothing to the shared base: a colour profile is only a stream and a part name.
class ColorProfileResource final : public ResourceBase<ColorProfileResource, IXpsOMColorProfileResource> {
public:
    using ResourceBase::ResourceBase;
};

// The items in the order appended; each holds one reference.
template <class Collection, class Resource>
class ResourceCollection final : public RuntimeObject<Collection> {
public:
    HRESULT GetCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = static_cast<UINT>(items.size());
        return S_OK;
    }
    HRESULT GetAt(UINT index, Resource** resource) override {
        if (!resource) return E_POINTER;
        *resource = nullptr;
        // Any index from the item count upward fails and leaves the output null: with three items,
        // index 3 is refused.
        if (index >= items.size()) return XPS_E_INDEX_OUT_OF_RANGE;
        *resource = ComPtr<Resource>(items[index]).Detach();
        return S_OK;
    }
    // The same resource may be appended more than once and then fills several slots; nothing is
    // ever removed.
    HRESULT Append(Resource* resource) override {
        if (!resource) return E_POINTER;
        try {
            items.emplace_back(resource);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

private:
    std::vector<ComPtr<Resource>> items;
};

using FontCollection = ResourceCollection<IXpsOMFontResourceCollection, IXpsOMFontResource>;
using ImageCollection = ResourceCollection<IXpsOMImageResourceCollection, IXpsOMImageResource>;
using ColorProfileCollection =
    ResourceCollection<IXpsOMColorProfileResourceCollection, IXpsOMColorProfileResource>;
using RemoteDictionaryCollection =
    ResourceCollection<IXpsOMRemoteDictionaryResourceCollection, IXpsOMRemoteDictionaryResource>;

// Each call hands out a new reference to the same collection, so items appended through one
// pointer are seen by every later caller.
template <class Interface>
HRESULT HandOut(const ComPtr<Interface>& object, Interface** out) {
    if (!out) return E_POINTER;
    *out = ComPtr<Interface>(object).Detach();
    return S_OK;
}

class PartResources final : public RuntimeObject<IXpsOMPartResources> {
public:
    // False when any collection failed to be created, which MakePartResources reports as
    // E_OUTOFMEMORY.
    bool Complete() const { return fonts && images && colorProfiles && dictionaries; }

    HRESULT GetFontResources(IXpsOMFontResourceCollection** out) override { return HandOut(fonts, out); }
    HRESULT GetImageResources(IXpsOMImageResourceCollection** out) override { return HandOut(images, out); }
    HRESULT GetColorProfileResources(IXpsOMColorProfileResourceCollection** out) override {
        return HandOut(colorProfiles, out);
    }
    HRESULT GetRemoteDictionaryResources(IXpsOMRemoteDictionaryResourceCollection** out) override {
        return HandOut(dictionaries, out);
    }

private:
    // Each collection's creation reference is the object's own.
    template <class Interface, class Collection>
    static ComPtr<Interface> Own() {
        // Attach adopts the creation reference without adding another, so the field holds the only
        // one; a failed creation leaves the field null.
        return ComPtr<Interface>::Attach(MakeRuntimeObject<Collection>().Detach());
    }

    // Made during construction, so a PartResources never exists without an attempt to create all
    // four collections.
    ComPtr<IXpsOMFontResourceCollection> fonts = Own<IXpsOMFontResourceCollection, FontCollection>();
    ComPtr<IXpsOMImageResourceCollection> images = Own<IXpsOMImageResourceCollection, ImageCollection>();
    ComPtr<IXpsOMColorProfileResourceCollection> colorProfiles =
        Own<IXpsOMColorProfileResourceCollection, ColorProfileCollection>();
    ComPtr<IXpsOMRemoteDictionaryResourceCollection> dictionaries =
        Own<IXpsOMRemoteDictionaryResourceCollection, RemoteDictionaryCollection>();
};

// Callers have already checked out for null and nulled it, so a failed creation leaves it null.
template <class Object, class Interface, class... Args>
HRESULT Make(Interface** out, Args&&... args) {
    ComPtr<Object> made = MakeRuntimeObject<Object>(std::forward<Args>(args)...);
    if (!made) return E_OUTOFMEMORY;
    *out = made.Detach();
    return S_OK;
}

}  // namespace

HRESULT MakePartResources(IXpsOMPartResources** resources) {
    if (!resources) return E_POINTER;
    *resources = nullptr;
    ComPtr<PartResources> made = MakeRuntimeObject<PartResources>();
    // An object that lacks a collection is dropped here rather than handed out with a null member.
    if (!made || !made->Complete()) return E_OUTOFMEMORY;
    *resources = made.Detach();
    return S_OK;
}

HRESULT MakeFontResource(IStream* stream, XPS_FONT_EMBEDDING embedding, IOpcPartUri* partName,
                         IXpsOMFontResource** resource) {
    if (!resource) return E_POINTER;
    *resource = nullptr;
    if (!stream || !partName) return E_POINTER;
    if (embedding < XPS_FONT_EMBEDDING_NORMAL || embedding > XPS_FONT_EMBEDDING_RESTRICTED_UNOBFUSCATED)
        return E_INVALIDARG;
    return Make<FontResource>(resource, stream, embedding, partName);
}

HRESULT MakeImageResource(IStream* stream, XPS_IMAGE_TYPE imageType, IOpcPartUri* partName,
                          IXpsOMImageResource** resource) {
    if (!resource) return E_POINTER;
    *resource = nullptr;
    if (!stream || !partName) return E_POINTER;
    // Only image types from XPS_IMAGE_TYPE_JPEG to XPS_IMAGE_TYPE_JXR, both included, pass.
    if (imageType < XPS_IMAGE_TYPE_JPEG || imageType > XPS_IMAGE_TYPE_JXR) return E_INVALIDARG;
    return Make<ImageResource>(resource, stream, imageType, partName);
}

HRESULT MakeColorProfileResource(IStream* stream, IOpcPartUri* partName, IXpsOMColorProfileResource** resource) {
    if (!resource) return E_POINTER;
    *resource = nullptr;
    if (!stream || !partName) return E_POINTER;
    // A colour profile takes no further argument to check.
    return Make<ColorProfileResource>(resource, stream, partName);
}

}  // namespace Brindle::Runtime::Xpsom
