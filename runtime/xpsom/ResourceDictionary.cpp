// Resource dictionaries and the part resources a part's markup names.
// Lookups follow the nesting of the markup: the nearest enclosing dictionary
// first, then outward; a key becomes visible only after its entry, so a
// forward reference fails like a missing key.

#include "com/Text.h"
#include "xpsom/ResourceDictionary.h"

#include "com/RuntimeObject.h"
#include "opc/PartName.h"
#include "com/StreamText.h"
#include "xpsom/MarkupParser.h"
#include "xpsom/MarkupLimits.h"
#include "xpsom/ValueParse.h"

#include <algorithm>
#include <utility>

namespace Brindle::Runtime::Xpsom {
namespace {

// Carries a parsed dictionary together with its part name; implementing IRemoteDictionaryModel
// lets ParseResources get the parsed entries back through QueryInterface.
class RemoteDictionaryResource final
    : public RuntimeObject<Chained<IXpsOMRemoteDictionaryResource, IXpsOMResource, IXpsOMPart>,
                           IRemoteDictionaryModel> {
public:
    RemoteDictionaryResource(DictionaryPtr dictionary, IOpcPartUri* partName)
        : dictionary(std::move(dictionary)), partUri(partName) {}

    HRESULT GetPartName(IOpcPartUri** partName) override {
        if (!partName) return E_POINTER;
        *partName = ComPtr<IOpcPartUri>(partUri).Detach();
        return S_OK;
    }
    // Returns the shared dictionary itself; ParseResources copies its entries and chains out of
    // it.
    DictionaryPtr Dictionary() override { return dictionary; }

private:
    DictionaryPtr dictionary;
    ComPtr<IOpcPartUri> partUri;
};

// A resource's part name as its IOpcPartUri spells it.
template <class Resource>
std::string PartNameOf(Resource* resource) {
    // The name is empty when either call fails or yields null.
    ComPtr<IOpcPartUri> uri;
    if (FAILED(resource->GetPartName(&uri)) || !uri) return {};
    BSTR path = nullptr;
    if (FAILED(uri->GetPath(&path)) || !path) return {};
    // The BSTR is read as 16-bit text up to its terminating null and is freed once converted.
    std::string name = Text::ToUtf8(reinterpret_cast<const char16_t*>(path));
    SysFreeString(path);
    return name;
}

// Files each resource under Opc::PartKey of its name, together with that name and a reference; a
// collection whose count cannot be read is skipped, as is any item that GetAt fails on.
template <class Collection, class Resource, class Store>
void Index(Collection* collection, Store* store) {
    if (!collection) return;
    UINT count = 0;
    if (FAILED(collection->GetCount(&count))) return;
    for (UINT i = 0; i < count; ++i) {
        ComPtr<Resource> resource;
        if (FAILED(collection->GetAt(i, &resource)) || !resource) continue;
        const std::string name = PartNameOf(resource.Get());
        store->emplace(Opc::PartKey(name), std::make_pair(name, resource));
    }
}

// Never returns; Fail reports XPS_E_MISSING_PART_REFERENCE with the name it is given.
[[noreturn]] void MissingPart(const char* what, const std::string& name) {
    Fail(XPS_E_MISSING_PART_REFERENCE, std::string("the ") + what + " " + name + " is not among the page's resources");
}

}  // namespace

HRESULT MakeRemoteDictionaryResource(DictionaryPtr dictionary, IOpcPartUri* partName,
                                     IXpsOMRemoteDictionaryResource** resource) {
    if (!resource) return E_POINTER;
    *resource = nullptr;
    // A null dictionary or part name fails with E_POINTER after the output has been nulled.
    if (!dictionary || !partName) return E_POINTER;
    ComPtr<RemoteDictionaryResource> made = MakeRuntimeObject<RemoteDictionaryResource>(std::move(dictionary), partName);
    if (!made) return E_OUTOFMEMORY;
    *resource = made.Detach();
    return S_OK;
}

// resources must not be null; a getter that fails and leaves its collection null simply leaves
// that kind unindexed, because Index skips a null collection.
MarkupParser::MarkupParser(std::string partName, IXpsOMPartResources* resources) : partName(std::move(partName)) {
    ComPtr<IXpsOMFontResourceCollection> fontCollection;
    ComPtr<IXpsOMImageResourceCollection> imageCollection;
    ComPtr<IXpsOMColorProfileResourceCollection> profileCollection;
    ComPtr<IXpsOMRemoteDictionaryResourceCollection> dictionaryCollection;
    resources->GetFontResources(&fontCollection);
    resources->GetImageResources(&imageCollection);
    resources->GetColorProfileResources(&profileCollection);
    resources->GetRemoteDictionaryResources(&dictionaryCollection);
    Index<IXpsOMFontResourceCollection, IXpsOMFontResource>(fontCollection.Get(), &fonts);
    Index<IXpsOMImageResourceCollection, IXpsOMImageResource>(imageCollection.Get(), &images);
    Index<IXpsOMColorProfileResourceCollection, IXpsOMColorProfileResource>(profileCollection.Get(), &profiles);
    Index<IXpsOMRemoteDictionaryResourceCollection, IXpsOMRemoteDictionaryResource>(dictionaryCollection.Get(),
                                                                                     &dictionaries);
}

std::string MarkupParser::Resolve(std::string_view reference) const {
    // Surrounding whitespace is trimmed before the reference is resolved against this part's name;
    // every caller treats an empty result as a missing part.
    return Opc::ResolveReference(partName, Trim(reference));
}

std::shared_ptr<const ColorProfile> MarkupParser::Profile(std::string_view uri) {
    const std::string name = Resolve(uri);
    const std::string key = Opc::PartKey(name);
    // Cached by part key, so two spellings that resolve to one part share one ColorProfile.
    if (auto cached = profileCache.find(key); cached != profileCache.end()) return cached->second;
    const auto found = profiles.find(key);
    // Both cases fail before found is used below.
    if (name.empty() || found == profiles.end()) MissingPart("colour profile", std::string(uri));
    auto profile = std::make_shared<const ColorProfile>(ColorProfile{found->second.first, found->second.second});
    profileCache.emplace(key, profile);
    return profile;
}

std::shared_ptr<const FontReference> MarkupParser::Font(std::string_view uri) {
    const std::string_view text = Trim(uri);
    // Cached by the trimmed text with its fragment, so "f.odttf#1" and "f.odttf#2" are separate
    // entries, while the same text given twice shares one.
    if (auto cached = fontCache.find(std::string(text)); cached != fontCache.end()) return cached->second;
    int faceIndex = 0;
    // For "f.odttf#2" the face index is 2 and only "f.odttf" is resolved; without a "#", hash is
    // npos, substr keeps the whole text and the index stays 0.
    const std::size_t hash = text.find('#');
    if (hash != std::string_view::npos) {
        const std::string_view fragment = text.substr(hash + 1);
        // A trailing "#" with nothing after it fails rather than meaning face 0.
        if (fragment.empty()) Fail(XPS_E_INVALID_FONT_URI, "an empty font index in " + std::string(text));
        try {
            faceIndex = static_cast<int>(ParseInteger(fragment, 0, 0xFFFF));
        } catch (const Failure&) {
            Fail(XPS_E_INVALID_FONT_URI, "not a font index: " + std::string(text));
        }
    }
    const std::string name = Resolve(text.substr(0, hash));
    const auto found = fonts.find(Opc::PartKey(name));
    if (name.empty() || found == fonts.end()) MissingPart("font", std::string(text));
    auto font = std::make_shared<const FontReference>(FontReference{found->second.first, found->second.second, faceIndex});
    fontCache.emplace(std::string(text), font);
    return font;
}

// Not cached: each call looks the image up again, writes its stored part name to imagePart, which
// must not be null, and returns a new reference.
ComPtr<IXpsOMImageResource> MarkupParser::Image(std::string_view uri, std::string* imagePart) {
    const std::string name = Resolve(uri);
    const auto found = images.find(Opc::PartKey(name));
    if (name.empty() || found == images.end()) MissingPart("image", std::string(Trim(uri)));
    *imagePart = found->second.first;
    return found->second.second;
}

// Returns nullopt only when the trimmed text does not start with "{"; any other text that starts
// with "{" must be "{StaticResource key}" or it fails, with at most 80 characters quoted.
std::optional<std::string_view> MarkupParser::StaticResourceKey(std::string_view text) {
    std::string_view rest = Trim(text);
    if (rest.empty() || rest.front() != '{') return std::nullopt;
    constexpr std::string_view name = "{StaticResource";
    if (rest.substr(0, name.size()) != name || rest.back() != '}')
        Fail(XPS_E_INVALID_MARKUP, "not a resource reference: " + std::string(rest.substr(0, 80)));
    const std::string_view key = Trim(rest.substr(name.size(), rest.size() - name.size() - 1));
    // A key that trimming left unchanged had nothing before it after the word:
    // "{StaticResourceRed}" gives inner "Red" of size 3 = 19 - 15 - 1 and fails, while
    // "{StaticResource Red}" gives " Red" of size 4, trimmed to 3, and passes.
    if (key.empty() || key.size() == rest.size() - name.size() - 1)
        Fail(XPS_E_INVALID_MARKUP, "not a resource reference: " + std::string(rest.substr(0, 80)));
    return key;
}

// Searches the innermost scope first. A hit raises namedChain to that entry's chain depth, which
// ParseDictionaryEntries uses to size the entry being parsed. The returned reference points into
// the dictionary's map.
const Resource& MarkupParser::Lookup(std::string_view key) {
    const std::string text(key);
    for (auto scope = scopes.rbegin(); scope != scopes.rend(); ++scope) {
        const auto found = (*scope)->entries.find(text);
        if (found == (*scope)->entries.end()) continue;
        const auto chain = (*scope)->chains.find(text);
        if (chain != (*scope)->chains.end()) namedChain = std::max(namedChain, chain->second);
        return found->second;
    }
    Fail(XPS_E_MISSING_RESOURCE_KEY, "no resource with the key " + text + " is defined before its use");
}

// An inline dictionary is parsed into scope. A dictionary with a Source must have no children, and
// its remote part's parsed entries and chain depths are copied into scope, replacing what it held.
void MarkupParser::ParseResources(const MarkupElement* property, ResourceDictionary* scope) {
    const MarkupElement* node = PropertyValue(property);
    if (!IsXpsElement(node, "ResourceDictionary"))
        Fail(XPS_E_INVALID_MARKUP, "a Resources property holds a ResourceDictionary", AtLine(LineOf(node)));
    const ElementReader dictionary(node);
    const std::optional<std::string_view> source = dictionary.Attribute("Source");
    if (!source) {
        ParseDictionaryEntries(dictionary, scope);
        return;
    }
    At(dictionary, "Source", [&] {
        if (!dictionary.Children().empty())
            Fail(XPS_E_BOTH_RESOURCE_AND_SOURCEATTR_PRESENT, "a dictionary with a Source holds no entries of its own");
        const std::string name = Resolve(*source);
        const auto found = dictionaries.find(Opc::PartKey(name));
        if (name.empty() || found == dictionaries.end()) MissingPart("resource dictionary", std::string(*source));
        // A resource that does not answer IRemoteDictionaryModel fails as a missing parsed
        // dictionary, naming the resolved part.
        ComPtr<IRemoteDictionaryModel> model;
        if (FAILED(found->second.second->QueryInterface(IID_IRemoteDictionaryModel, reinterpret_cast<void**>(&model))) ||
            !model)
            MissingPart("parsed resource dictionary", name);
        scope->entries = model->Dictionary()->entries;
        scope->chains = model->Dictionary()->chains;
    });
}

void MarkupParser::ParseDictionaryEntries(const ElementReader& dictionary, ResourceDictionary* into) {
    // The dictionary is visible to lookups while its own entries parse; PopScope removes it when
    // the loop ends or when a failure propagates as an exception.
    scopes.push_back(into);
    struct PopScope {
        std::vector<const ResourceDictionary*>& scopes;
        ~PopScope() { scopes.pop_back(); }
    } pop{scopes};
    for (const MarkupElement* node : dictionary.Children()) {
        const ElementReader entry(node);
        const std::optional<std::string_view> key = entry.Key();
        const std::string_view kind = entry.Name();
        At(entry, "x:Key", [&] {
            if (!key || Trim(*key).empty()) Fail(XPS_E_INVALID_RESOURCE_KEY, "a resource without a key");
            // Duplicates are checked only within this dictionary, so a key may shadow one in an
            // enclosing scope, and Lookup then finds the inner one first.
            if (into->entries.count(std::string(*key)))
                Fail(XPS_E_DUPLICATE_RESOURCE_KEYS, "the key " + std::string(*key) + " is defined twice");
        });
        // What this entry names counts for it alone; the entry around it (a
        // dictionary inside a resource) counts what it names itself.
        const int outerChain = std::exchange(namedChain, 0);
        Resource resource;
        // PathGeometry, Canvas, Path, Glyphs and MatrixTransform are recognised by name; every
        // other element is parsed as a brush.
        if (kind == "PathGeometry") {
            resource = ParsePathGeometry(node);
        } else if (kind == "Canvas" || kind == "Path" || kind == "Glyphs") {
            resource = std::make_shared<const Element>(ParseElement(node));
        } else if (kind == "MatrixTransform") {
            resource = std::make_shared<const Matrix>(
                Required(entry, "Matrix", "a MatrixTransform needs a Matrix", ParseMatrix));
        } else {
            resource = ParseBrush(node);
        }
        // The depth is one more than the deepest entry this one names: A naming nothing gets 1, B
        // naming A gets 2, C naming B gets 3, and anything past MaxResourceChain fails.
        const int chain = namedChain + 1;
        namedChain = outerChain;
        if (chain > MaxResourceChain)
            Fail(XPS_E_INVALID_MARKUP,
                 "the resource " + std::string(*key) + " names resources chained " + std::to_string(chain) +
                     " deep, past the " + std::to_string(MaxResourceChain) + " a page may chain",
                 AtLine(entry.Line(), std::string(kind)));
        // Stored only after the body has parsed, so an entry that names its own key fails as a
        // missing key.
        into->chains.emplace(std::string(*key), chain);
        into->entries.emplace(std::string(*key), std::move(resource));
    }
}

DictionaryPtr MarkupParser::RemoteDictionary(MarkupTree& markup) {
    // The parser keeps the address of markup, so the tree has to stay alive while the parser uses
    // it.
    markupTree = &markup;
    const MarkupElement* root = markup.Root();
    if (!IsXpsElement(root, "ResourceDictionary"))
        Fail(XPS_E_INVALID_MARKUP, "a dictionary part holds a ResourceDictionary", AtLine(LineOf(root)));
    const ElementReader dictionary(root);
    if (dictionary.Attribute("Source"))
        Fail(XPS_E_INVALID_MARKUP, "a remote dictionary names no other", dictionary.PlaceOf("Source"));
    // Each part gets a fresh dictionary, returned shared so that MakeRemoteDictionaryResource can
    // hold it.
    auto parsed = std::make_shared<ResourceDictionary>();
    ParseDictionaryEntries(dictionary, parsed.get());
    return parsed;
}

}  // namespace Brindle::Runtime::Xpsom
