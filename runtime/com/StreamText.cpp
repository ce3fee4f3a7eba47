/*
 * Moves whole strings through streams in bounded chunks, and turns UTF-8 text into BSTRs by way of
 * UTF-16.
 */
#include "com/StreamText.h"

#include <algorithm>
#include <cstdint>

#include "com/Text.h"

namespace Brindle::Runtime::Text {

HRESULT ReadWholeStream(IStream* stream, std::string* bytes) {
    if (!stream || !bytes) return E_POINTER;
    bytes->clear();
    char buffer[16384];
    for (;;) {
        ULONG read = 0;
        const HRESULT status = stream->Read(buffer, sizeof buffer, &read);
        if (FAILED(status)) return status;
        // A count above the buffer's size would make the append read past it.
        if (read > sizeof buffer) return E_UNEXPECTED;
        bytes->append(buffer, read);
        // Only an empty read or S_FALSE ends the loop; a short read with S_OK keeps reading.
        if (read == 0 || status == S_FALSE) return S_OK;
    }
}

HRESULT WriteWholeStream(IStream* stream, const std::string& bytes) {
    if (!stream) return E_POINTER;
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        // Chunks of at most 1 MiB each fit a ULONG count: 3 MiB goes as three writes.
        const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(bytes.size() - offset, 1u << 20));
        ULONG written = 0;
        const HRESULT status = stream->Write(bytes.data() + offset, chunk, &written);
        if (FAILED(status)) return status;
        // A stream that takes nothing would loop forever, so it counts as full.
        if (written == 0 || written > chunk) return STG_E_MEDIUMFULL;
        offset += written;
    }
    return S_OK;
}

BSTR AllocBstr(const std::string& text) {
    const std::u16string wide = ToUtf16(text);
    // At this length, twice it still fits the BSTR's 32-bit byte prefix.
    if (wide.size() > UINT32_MAX / 2) return nullptr;
    return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

}  // namespace Brindle::Runtime::Text
