/*
 * Reads a pipeline part's stream whole, 64 KiB at a time, and narrows UTF-16 little-endian markup
 * to its low bytes. MarkupOf builds on ReadPartData, so a failing read ends both early, with the
 * bytes read so far.
 */
#include "support/PartData.h"

#include "platform/ComPtr.h"

namespace Brindle::Testing {

std::string ReadPartData(IPartBase* part) {
    ComPtr<IPrintReadStream> stream;
    if (FAILED(part->GetStream(&stream)) || !stream) return {};
    std::string all;
    std::string data(1 << 16, '\0');
    for (;;) {
        ULONG read = 0;
        BOOL end = FALSE;
        if (FAILED(stream->ReadBytes(data.data(), static_cast<ULONG>(data.size()), &read, &end))) break;
        all.append(data, 0, read);
        if (end || read == 0) break;
    }
    return all;
}

std::string MarkupOf(IPartBase* part) {
    std::string all = ReadPartData(part);
    if (all.size() >= 2 && static_cast<unsigned char>(all[0]) == 0xFF && static_cast<unsigned char>(all[1]) == 0xFE) {
        std::string narrow;
        // Only the low bytes are kept: FF FE 3C 00 61 00 gives "<a".
        for (std::size_t i = 2; i < all.size(); i += 2) narrow.push_back(all[i]);
        return narrow;
    }
    return all;
}

}  // namespace Brindle::Testing
