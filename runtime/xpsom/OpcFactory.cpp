// The OPC factory, as CoCreateInstance makes it for CLSID_OpcFactory.

#include <string_view>

#include "com/ClassTable.h"
#include "com/RuntimeObject.h"
#include "opc/PartName.h"

namespace Brindle::Runtime::Xpsom {
namespace {

// Makes part URIs only, delegating name checking and construction to Opc::MakePartName.
class OpcFactory final : public RuntimeObject<IOpcFactory> {
public:
    // *partName is cleared before partUri is checked, so a null partUri still leaves the
    // out-pointer null.
    HRESULT CreatePartUri(LPCWSTR partUri, IOpcPartUri** partName) override {
        if (!partName) return E_POINTER;
        *partName = nullptr;
        if (!partUri) return E_POINTER;
        return Opc::MakePartName(std::u16string_view(partUri), partName);
    }
};

// The caller gets the interface asked for through QueryInterface. The ComPtr's own reference goes
// at return, so an unanswered iid leaves no object alive.
HRESULT CreateOpcFactory(REFIID iid, void** object) {
    ComPtr<OpcFactory> factory = MakeRuntimeObject<OpcFactory>();
    if (!factory) return E_OUTOFMEMORY;
    return factory->QueryInterface(iid, object);
}

const ClassRegistration registration{CLSID_OpcFactory, &CreateOpcFactory};

}  // namespace
}  // namespace Brindle::Runtime::Xpsom
