#pragma once
// Resource dictionaries: what a key names once parsed (a brush, a geometry,
// a visual or a transform), the scopes a StaticResource is looked up in, and the remote
// dictionary resource that carries a dictionary part's parsed entries to the
// pages that name it.

#include <memory>
#include <string>
#include <unordered_map>
#include <variant>

#include "platform/XpsDocumentApi.h"
#include "xpsom/Elements.h"

namespace Brindle::Runtime::Xpsom {

using VisualPtr = std::shared_ptr<const Element>;
using TransformPtr = std::shared_ptr<const Matrix>;
using Resource = std::variant<BrushPtr, GeometryPtr, VisualPtr, TransformPtr>;

struct ResourceDictionary {
    std::unordered_map<std::string, Resource> entries;
    // How deep each entry's resources chain: 1 for one that names no other,
    // else one more than the deepest it names.
    std::unordered_map<std::string, int> chains;
};
using DictionaryPtr = std::shared_ptr<const ResourceDictionary>;

// Every remote dictionary resource that CreateRemoteDictionaryResourceFromStream
// makes also answers this runtime-only interface.
struct IRemoteDictionaryModel : IUnknown {
    virtual DictionaryPtr Dictionary() = 0;

protected:
    ~IRemoteDictionaryModel() = default;
};

HRESULT MakeRemoteDictionaryResource(DictionaryPtr dictionary, IOpcPartUri* partName,
                                     IXpsOMRemoteDictionaryResource** resource);

}  // namespace Brindle::Runtime::Xpsom

inline constexpr IID IID_IRemoteDictionaryModel{
    0x2F9C4D1E, 0x7A35, 0x4B62, {0x8E, 0x1D, 0x93, 0x40, 0xC5, 0x7B, 0x2A, 0xE8}};
template <>
struct InterfaceId<Brindle::Runtime::Xpsom::IRemoteDictionaryModel> {
    static constexpr const IID& value = IID_IRemoteDictionaryModel;
};
