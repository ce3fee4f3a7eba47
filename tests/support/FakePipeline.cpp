/*
 * Answers the pipeline fakes' calls. The provider hands out its parts one per call and records how
 * many earlier parts are still held. The write stream appends every byte written. The property bag
 * looks up a name in a fixed order. The communicator hands out its reader and writer. The provider
 * and communicator count their calls so tests can check what the filter asked for.
 */
#include "support/FakePipeline.h"

namespace Brindle::Testing {

HRESULT FakeDocumentProvider::GetXpsPart(IUnknown** part) {
    ++calls;
    int held = 0;
    // Only parts handed out on earlier calls are checked: at call 3, i runs over 0 and 1. Release
    // returns the count left after the AddRef is undone, so more than 1 means a holder besides
    // this provider's own reference.
    for (std::size_t i = 0; i + 1 < static_cast<std::size_t>(calls) && i < parts.size(); ++i) {
        parts[i].Get()->AddRef();
        if (parts[i].Get()->Release() > 1) ++held;
    }
    heldAtCall.push_back(held);
    *part = nullptr;
    // With failAt 0 every call fails. Otherwise only the call whose number equals failAt fails:
    // failAt 2 fails the second call and no other.
    if (FAILED(failure) && (failAt == 0 || calls == failAt)) return failure;
    // Once the parts run out, calls succeed with a null part.
    if (static_cast<std::size_t>(calls) <= parts.size()) *part = ComPtr<IUnknown>(parts[calls - 1]).Detach();
    return S_OK;
}

HRESULT FakeWriteStream::WriteBytes(const void* buffer, ULONG count, ULONG* written) {
    if (written != nullptr) *written = 0;
    if (FAILED(failure)) return failure;
    const auto* data = static_cast<const unsigned char*>(buffer);
    bytes.insert(bytes.end(), data, data + count);
    if (written != nullptr) *written = count;
    return S_OK;
}

HRESULT FakePropertyBag::GetProperty(LPCWSTR name, VARIANT* value) {
    VariantInit(value);
    const std::u16string key = name;
    // Failures win over raw values, and raw values win over the typed properties below.
    if (const auto failure = failures.find(key); failure != failures.end()) return failure->second;
    if (const auto given = raw.find(key); given != raw.end()) {
        *value = given->second;
        return S_OK;
    }
    IUnknown* const object = key == u"PerUserPrintTicket"            ? perUserTicket.Get()
                             : key == u"MS_IXpsRasterizationFactory" ? rasterization.Get()
                                                                     : nullptr;
    if (object != nullptr) {
        value->vt = VT_UNKNOWN;
        value->punkVal = ComPtr<IUnknown>(object).Detach();
    } else if (key == u"PrinterName" && printerName) {
        value->vt = VT_BSTR;
        value->bstrVal = SysAllocString(printerName->c_str());
    } else if (key == u"UserSecurityToken" && userToken) {
        value->vt = VT_UI4;
        value->ulVal = *userToken;
    } else {
        // Unknown names, and known ones left unset, end here.
        return E_INVALIDARG;
    }
    return S_OK;
}

namespace {

// On a set failure *out stays null. Otherwise the caller receives a new reference to the object,
// which may be null.
HRESULT HandOut(const ComPtr<IUnknown>& object, HRESULT failure, void** out) {
    *out = nullptr;
    if (FAILED(failure)) return failure;
    *out = ComPtr<IUnknown>(object).Detach();
    return S_OK;
}

}  // namespace

HRESULT FakeCommunicator::RequestReader(void** object) {
    ++readerRequests;
    return HandOut(reader, readerFailure, object);
}

HRESULT FakeCommunicator::RequestWriter(void** object) {
    ++writerRequests;
    return HandOut(writer, writerFailure, object);
}

}  // namespace Brindle::Testing
