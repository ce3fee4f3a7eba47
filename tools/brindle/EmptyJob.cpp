/*
 * Implements a job without parts: the reader gives a null part, the writer counts bytes without
 * keeping them, the property bag holds nothing, and the communicator hands out its reader and
 * writer.
 */
#include "EmptyJob.h"

namespace Brindle::Host {

HRESULT EmptyDocumentProvider::GetXpsPart(IUnknown** part) {
    if (part == nullptr) return E_POINTER;
    *part = nullptr;
    return S_OK;
}

HRESULT CountingWriteStream::WriteBytes(const void*, ULONG count, ULONG* written) {
    bytes += count;
    if (written != nullptr) *written = count;
    return S_OK;
}

HRESULT EmptyPropertyBag::AddProperty(LPCWSTR, const VARIANT*) { return E_NOTIMPL; }

HRESULT EmptyPropertyBag::GetProperty(LPCWSTR name, VARIANT* value) {
    if (name == nullptr || value == nullptr) return E_POINTER;
    // Leaves the value empty (VT_EMPTY) even though the lookup fails.
    VariantInit(value);
    return E_INVALIDARG;
}

HRESULT EmptyJobCommunicator::RequestReader(void** object) {
    if (object == nullptr) return E_POINTER;
    *object = ComPtr<IXpsDocumentProvider>(reader).Detach();
    return S_OK;
}

HRESULT EmptyJobCommunicator::RequestWriter(void** object) {
    if (object == nullptr) return E_POINTER;
    *object = ComPtr<IPrintWriteStream>(writer).Detach();
    return S_OK;
}

}  // namespace Brindle::Host
