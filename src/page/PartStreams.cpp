#include "page/PartStreams.h"

#include <algorithm>

#include "host/ComError.h"
#include "host/DebugMode.h"
#include "host/DiagnosticCopy.h"
#include "page/PageEvents.h"
#include "platform/Owners.h"

namespace Brindle {

using namespace PageEvents;

namespace {

// Lengths are counted in 32 bits, as the memory streams count them.
constexpr ULONG64 largestCopy = 0xFFFFFFFFu;

// Every copy replaces this file, whatever the part held.
constexpr const char16_t* dumpPath = u"c:\\windows\\temp\\test1.jpg";

}  // namespace

ComPtr<IStream> CopyToMemoryStream(IPrintReadStream* source) {
    Trace(CopyEntered);

    ULONG64 measured = 0;
    ThrowIfFailed(source->Seek(0, STREAM_SEEK_END, &measured), SeekToEnd);
    ThrowIfFailed(measured > largestCopy ? INTSAFE_E_ARITHMETIC_OVERFLOW : S_OK, LengthNarrowed);
    const ULONG length = static_cast<ULONG>(measured);
    ULONG64 start = 0;
    ThrowIfFailed(source->Seek(0, STREAM_SEEK_SET, &start), SeekToStart);

    GlobalMemoryOwner block(GlobalAlloc(GMEM_FIXED, length));
    if (!block) ThrowStatus(E_OUTOFMEMORY);
    // A fixed block's handle is its address.
    auto* const bytes = static_cast<unsigned char*>(block.Get());

    // Reads until the source reports its end or the block is full: the copy
    // keeps exactly the measured length, and a source that never reports
    // its end cannot keep the loop going. An empty part is still read once.
    ULONG filled = 0;
    for (;;) {
        ULONG read = 0;
        BOOL endOfFile = FALSE;
        ThrowIfFailedTracingFailure(source->ReadBytes(bytes + filled, length - filled, &read, &endOfFile), ReadFailed);
        // A source that claims more than it was asked for cannot move the
        // next read past the end of the block.
        filled += std::min(read, length - filled);
        if (endOfFile || read == 0 || filled == length) break;
    }
    // What a source that ended early never delivered reads as zeros, not as
    // whatever the memory held before.
    std::fill(bytes + filled, bytes + length, 0);

    ComPtr<IStream> copy;
    ThrowIfFailed(CreateStreamOnHGlobal(block.Get(), TRUE, &copy), MemoryStream);
    block.Release();  // the stream frees it with its last reference
    ThrowIfFailed(copy->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr), MemoryStreamRewound);

    const std::int32_t debugMode = DebugMode.load();
    Trace(CopyDebugMode, debugMode);
    if (debugMode != 0) WriteDiagnosticCopy(dumpPath, bytes, length);

    Trace(CopyDone);
    return copy;
}

ComPtr<IStream> CopyPartToMemoryStream(IPartBase* part) {
    ComPtr<IPrintReadStream> stream;
    ThrowIfFailedTracingFailure(RequireObject(part->GetStream(&stream), stream), PartStreamFailed);
    return CopyToMemoryStream(stream.Get());
}

}  // namespace Brindle
