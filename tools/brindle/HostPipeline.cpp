/*
 * Implements the communicator that hands a filter its reader and writer, a reader with no part to
 * give, and a writer that counts bytes without keeping them.
 */
#include "HostPipeline.h"

namespace Brindle::Cli {

HRESULT FilterCommunicator::RequestReader(void** object) {
    if (object == nullptr) return E_POINTER;
    *object = ComPtr<IXpsDocumentProvider>(reader).Detach();
    return S_OK;
}

HRESULT FilterCommunicator::RequestWriter(void** object) {
    if (object == nullptr) return E_POINTER;
    *object = ComPtr<IPrintWriteStream>(writer).Detach();
    return S_OK;
}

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

}  // namespace Brindle::Cli
