/*
 * Fakes the XPS object-model factory for tests. Each create or append call first looks its
 * operation name up in failures, then adds a line to log, keeps the stream's text in contents by
 * part name, and hands out a small fake resource, collection or page. Resources appended to a
 * page's part resources are counted into the log line of the dictionary or page made with them, so
 * tests can check the order. FakeObjectModelRegistration puts CreateFakeFactory in the runtime's
 * class table; each factory made copies the static Failures and PageSize at that moment and is
 * kept in Made.
 */
#include "support/FakeObjectModel.h"


namespace Brindle::Testing {

// Each UTF-16 unit is cast to char, so only ASCII names come through as written; a null name or a
// failing GetPath gives "?".
std::string PartNameText(IOpcPartUri* partName) {
    if (!partName) return "?";
    BSTR path = nullptr;
    if (FAILED(partName->GetPath(&path))) return "?";
    std::string text;
    for (UINT i = 0; i < SysStringLen(path); ++i) text.push_back(static_cast<char>(path[i]));
    SysFreeString(path);
    return text;
}

std::string StreamText(IStream* stream) {
    std::string text;
    if (!stream) return text;
    // Rewinding before reading gets the whole text whatever the current position, and rewinding
    // after leaves the stream at its start for the next reader; the seek results are not checked.
    stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
    char buffer[4096];
    for (;;) {
        ULONG read = 0;
        // Reading ends at the first failed or empty read, so a failing stream yields whatever was
        // read before it failed.
        if (FAILED(stream->Read(buffer, sizeof buffer, &read)) || read == 0) break;
        text.append(buffer, read);
    }
    stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
    return text;
}

namespace {

// A resource answers for its leaf interface, IXpsOMResource and IXpsOMPart.
template <class Leaf>
class FakeResource : public FakeObject<Leaf> {
public:
    FakeResource(IStream* stream, IOpcPartUri* partName) : stream(stream), partName(partName) {}

    HRESULT GetPartName(IOpcPartUri** out) override {
        *out = ComPtr<IOpcPartUri>(partName.Get()).Detach();
        return S_OK;
    }

protected:
    // FakeObject::Find matches only the interfaces it is given, so the base interfaces
    // IXpsOMResource and IXpsOMPart are answered here with the leaf pointer.
    void* FindInherited(REFIID iid) override {
        return iid == IID_IXpsOMResource || iid == IID_IXpsOMPart ? static_cast<Leaf*>(this) : nullptr;
    }

    ComPtr<IStream> stream;
    ComPtr<IOpcPartUri> partName;
};

class FakeFontResource : public FakeResource<IXpsOMFontResource> {
public:
    FakeFontResource(IStream* s, IOpcPartUri* n, XPS_FONT_EMBEDDING e) : FakeResource(s, n), embedding(e) {}
    HRESULT GetStream(IStream** out) override {
        *out = ComPtr<IStream>(stream.Get()).Detach();
        return S_OK;
    }
    HRESULT GetEmbeddingOption(XPS_FONT_EMBEDDING* out) override {
        *out = embedding;
        return S_OK;
    }
    XPS_FONT_EMBEDDING embedding;
};

class FakeImageResource : public FakeResource<IXpsOMImageResource> {
public:
    FakeImageResource(IStream* s, IOpcPartUri* n, XPS_IMAGE_TYPE t) : FakeResource(s, n), imageType(t) {}
    HRESULT GetStream(IStream** out) override {
        *out = ComPtr<IStream>(stream.Get()).Detach();
        return S_OK;
    }
    HRESULT GetImageType(XPS_IMAGE_TYPE* out) override {
        *out = imageType;
        return S_OK;
    }
    XPS_IMAGE_TYPE imageType;
};

class FakeColorProfileResource : public FakeResource<IXpsOMColorProfileResource> {
public:
    using FakeResource::FakeResource;
    HRESULT GetStream(IStream** out) override {
        *out = ComPtr<IStream>(stream.Get()).Detach();
        return S_OK;
    }
};

class FakeDictionaryResource : public FakeResource<IXpsOMRemoteDictionaryResource> {
public:
    using FakeResource::FakeResource;
};

// One collection per resource kind. kind builds the failure key and the log line, so kind "Font"
// fails on failures["AppendFont"] and logs "append Font <part name>".
template <class Collection, class Resource>
class FakeCollection : public FakeObject<Collection> {
public:
    FakeCollection(FakeObjectModelFactory* factory, std::string kind) : factory(factory), kind(std::move(kind)) {}

    HRESULT GetCount(UINT* count) override {
        *count = static_cast<UINT>(items.size());
        return S_OK;
    }
    HRESULT GetAt(UINT index, Resource** out) override {
        *out = nullptr;
        // An index at or past the count fails with a null result, e.g. GetAt(2) on a collection of
        // two items.
        if (index >= items.size()) return XPS_E_INDEX_OUT_OF_RANGE;
        *out = ComPtr<Resource>(items[index].Get()).Detach();
        return S_OK;
    }
    HRESULT Append(Resource* resource) override {
        // A configured failure returns before anything is logged or stored, leaving the collection
        // unchanged.
        if (const HRESULT failure = factory->Failure("Append" + kind); FAILED(failure)) return failure;
        ComPtr<IOpcPartUri> name;
        // The status is ignored; a resource that gives no name is logged as "?".
        resource->GetPartName(&name);
        factory->log.push_back("append " + kind + " " + PartNameText(name.Get()));
        // Duplicates are not checked: appending the same resource twice stores and logs it twice.
        items.emplace_back(resource);
        return S_OK;
    }

    // The factory outlives every page's resources in the tests that use it.
    FakeObjectModelFactory* factory;
    std::string kind;
    std::vector<ComPtr<Resource>> items;
};

using FontCollection = FakeCollection<IXpsOMFontResourceCollection, IXpsOMFontResource>;
using ImageCollection = FakeCollection<IXpsOMImageResourceCollection, IXpsOMImageResource>;
using ProfileCollection = FakeCollection<IXpsOMColorProfileResourceCollection, IXpsOMColorProfileResource>;
using DictionaryCollection =
    FakeCollection<IXpsOMRemoteDictionaryResourceCollection, IXpsOMRemoteDictionaryResource>;

// The configured failure wins: out is nulled and the failure returned before any object is handed
// out; otherwise the caller gets the given object.
template <class Interface, class Object>
HRESULT HandOut(const ComPtr<Object>& object, HRESULT failure, Interface** out) {
    *out = nullptr;
    if (FAILED(failure)) return failure;
    *out = ComPtr<Interface>(object.Get()).Detach();
    return S_OK;
}

class FakePartResources : public FakeObject<IXpsOMPartResources> {
public:
    // All four collections are made up front with this factory, so each getter hands out the same
    // collection on every call and appends persist between calls.
    explicit FakePartResources(FakeObjectModelFactory* factory)
        : factory(factory),
          fonts(MakeFake<FontCollection>(factory, "Font")),
          images(MakeFake<ImageCollection>(factory, "Image")),
          profiles(MakeFake<ProfileCollection>(factory, "ColorProfile")),
          dictionaries(MakeFake<DictionaryCollection>(factory, "RemoteDictionary")) {}

    HRESULT GetFontResources(IXpsOMFontResourceCollection** out) override {
        return HandOut(fonts, factory->Failure("GetFontResources"), out);
    }
    HRESULT GetImageResources(IXpsOMImageResourceCollection** out) override {
        return HandOut(images, factory->Failure("GetImageResources"), out);
    }
    HRESULT GetColorProfileResources(IXpsOMColorProfileResourceCollection** out) override {
        return HandOut(profiles, factory->Failure("GetColorProfileResources"), out);
    }
    HRESULT GetRemoteDictionaryResources(IXpsOMRemoteDictionaryResourceCollection** out) override {
        return HandOut(dictionaries, factory->Failure("GetRemoteDictionaryResources"), out);
    }

    FakeObjectModelFactory* factory;
    ComPtr<FontCollection> fonts;
    ComPtr<ImageCollection> images;
    ComPtr<ProfileCollection> profiles;
    ComPtr<DictionaryCollection> dictionaries;
};

// resources must be a non-null FakePartResources from CreatePartResources, since it is cast
// without a check. The counts come out as e.g. "(2 fonts, 1 images, 0 profiles, 0 dictionaries)".
std::string Held(IXpsOMPartResources* resources) {
    auto* fake = static_cast<FakePartResources*>(resources);
    return "(" + std::to_string(fake->fonts->items.size()) + " fonts, " +
           std::to_string(fake->images->items.size()) + " images, " + std::to_string(fake->profiles->items.size()) +
           " profiles, " + std::to_string(fake->dictionaries->items.size()) + " dictionaries)";
}

}  // namespace

// An operation not in the map answers S_OK. Callers test with FAILED, so an entry holding a
// success code does not make an operation fail.
HRESULT FakeObjectModelFactory::Failure(const std::string& operation) const {
    const auto found = failures.find(operation);
    return found == failures.end() ? S_OK : found->second;
}

HRESULT FakeObjectModelFactory::CreatePartResources(IXpsOMPartResources** out) {
    *out = nullptr;
    if (const HRESULT failure = Failure("CreatePartResources"); FAILED(failure)) return failure;
    // With partResourcesMissing set, the call succeeds after the failure check with a null result
    // and no log line.
    if (partResourcesMissing) return S_OK;
    log.push_back("resources");
    *out = MakeFake<FakePartResources>(this).Detach();
    return S_OK;
}

HRESULT FakeObjectModelFactory::CreateRemoteDictionaryResourceFromStream(IStream* markup, IOpcPartUri* partUri,
                                                                         IXpsOMPartResources* resources,
                                                                         IXpsOMRemoteDictionaryResource** out) {
    *out = nullptr;
    if (const HRESULT failure = Failure("CreateRemoteDictionaryResourceFromStream"); FAILED(failure)) return failure;
    const std::string name = PartNameText(partUri);
    // The counts show what had been appended to the part resources before this dictionary was
    // made.
    log.push_back("dictionary " + name + " " + Held(resources));
    // A later resource with the same part name replaces the earlier text.
    contents[name] = StreamText(markup);
    *out = MakeFake<FakeDictionaryResource>(markup, partUri).Detach();
    return S_OK;
}

HRESULT FakeObjectModelFactory::CreatePageFromStream(IStream* markup, IOpcPartUri* partUri,
                                                     IXpsOMPartResources* resources, BOOL reuseObjects,
                                                     IXpsOMPage** out) {
    *out = nullptr;
    if (const HRESULT failure = Failure("CreatePageFromStream"); FAILED(failure)) return failure;
    const std::string name = PartNameText(partUri);
    // For a part with one font appended and reuseObjects true, the line ends "(1 fonts, 0 images,
    // 0 profiles, 0 dictionaries) reusing".
    log.push_back("page " + name + " " + Held(resources) + (reuseObjects ? " reusing" : ""));
    ComPtr<FakeXpsPage> page = MakeFake<FakeXpsPage>();
    page->partName = name;
    page->markup = StreamText(markup);
    page->size = pageSize;
    // Both boxes start at the origin and span pageSize, e.g. a pageSize of 612 by 792 gives {0, 0,
    // 612, 792}. Tests reach the page through pages to change its boxes or statuses afterwards.
    page->bleedBox = page->contentBox = XPS_RECT{0.0f, 0.0f, pageSize.width, pageSize.height};
    // The factory holds its own reference here besides the one handed to the caller.
    pages.push_back(page);
    *out = page.Detach();
    return S_OK;
}

HRESULT FakeObjectModelFactory::CreateColorProfileResource(IStream* stream, IOpcPartUri* partUri,
                                                           IXpsOMColorProfileResource** out) {
    *out = nullptr;
    if (const HRESULT failure = Failure("CreateColorProfileResource"); FAILED(failure)) return failure;
    const std::string name = PartNameText(partUri);
    log.push_back("profile " + name);
    contents[name] = StreamText(stream);
    *out = MakeFake<FakeColorProfileResource>(stream, partUri).Detach();
    return S_OK;
}

HRESULT FakeObjectModelFactory::CreateImageResource(IStream* stream, XPS_IMAGE_TYPE imageType, IOpcPartUri* partUri,
                                                    IXpsOMImageResource** out) {
    *out = nullptr;
    if (const HRESULT failure = Failure("CreateImageResource"); FAILED(failure)) return failure;
    const std::string name = PartNameText(partUri);
    log.push_back("image " + name + " " + std::to_string(imageType));
    contents[name] = StreamText(stream);
    *out = MakeFake<FakeImageResource>(stream, partUri, imageType).Detach();
    return S_OK;
}

HRESULT FakeObjectModelFactory::CreateFontResource(IStream* stream, XPS_FONT_EMBEDDING embedding,
                                                   IOpcPartUri* partUri, BOOL isObfSourceStream,
                                                   IXpsOMFontResource** out) {
    *out = nullptr;
    if (const HRESULT failure = Failure("CreateFontResource"); FAILED(failure)) return failure;
    const std::string name = PartNameText(partUri);
    // The embedding option is logged as its numeric enum value.
    log.push_back("font " + name + " " + std::to_string(embedding) + (isObfSourceStream ? " obfuscated-source" : ""));
    contents[name] = StreamText(stream);
    *out = MakeFake<FakeFontResource>(stream, partUri, embedding).Detach();
    return S_OK;
}

namespace {

// Failures and PageSize are copied when the factory is made, so later changes to them only affect
// factories made afterwards. The factory goes into Made before QueryInterface, so it stays there
// even if the requested interface is refused. Tests can reach it through Made after the code under
// test releases its own reference.
HRESULT CreateFakeFactory(REFIID iid, void** object) {
    ComPtr<FakeObjectModelFactory> factory = MakeFake<FakeObjectModelFactory>();
    factory->failures = FakeObjectModelRegistration::Failures();
    factory->pageSize = FakeObjectModelRegistration::PageSize();
    FakeObjectModelRegistration::Made().push_back(factory);
    return factory->QueryInterface(iid, object);
}

}  // namespace

std::vector<ComPtr<FakeObjectModelFactory>>& FakeObjectModelRegistration::Made() {
    // Function-local statics, built on first use and shared by every registration in the process.
    static std::vector<ComPtr<FakeObjectModelFactory>> made;
    return made;
}

std::map<std::string, HRESULT>& FakeObjectModelRegistration::Failures() {
    static std::map<std::string, HRESULT> failures;
    return failures;
}

XPS_SIZE& FakeObjectModelRegistration::PageSize() {
    static XPS_SIZE size{816.0f, 1056.0f};
    return size;
}

// The creator registered before is captured first so the destructor can restore it. The shared
// state is reset so each registration starts with no factories, no failures and the default page
// size.
FakeObjectModelRegistration::FakeObjectModelRegistration()
    : previous(Runtime::FindClass(CLSID_XpsOMObjectFactory)) {
    Made().clear();
    Failures().clear();
    PageSize() = XPS_SIZE{816.0f, 1056.0f};
    Runtime::RegisterClass(CLSID_XpsOMObjectFactory, &CreateFakeFactory);
}

FakeObjectModelRegistration::~FakeObjectModelRegistration() {
    // Without an earlier creator the class is revoked rather than left pointing at the fake;
    // clearing Made drops the factories kept for the test.
    if (previous) {
        Runtime::RegisterClass(CLSID_XpsOMObjectFactory, previous);
    } else {
        Runtime::RevokeClass(CLSID_XpsOMObjectFactory);
    }
    Made().clear();
    Failures().clear();
}

}  // namespace Brindle::Testing
