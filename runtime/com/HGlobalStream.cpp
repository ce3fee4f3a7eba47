// A stream over a global memory block. The block's size is the stream's
// size: writing past the end grows the block, SetSize resizes it, and
// GlobalSize of the block always gives the stream's length.
//
// As on the original platform the stream is limited to what 32 bits can
// count; a size or position beyond that is refused, never allocated.

#include <mutex>

#include "com/GlobalMemory.h"
#include "com/RuntimeObject.h"
#include "platform/Com.h"

namespace {

// How GetHGlobalFromStream recognises a stream of this kind and reaches its
// block; answered by no other object.
struct IGlobalMemoryStream : IStream {
    virtual HGLOBAL Block() = 0;

protected:
    ~IGlobalMemoryStream() = default;
};
constexpr IID IID_IGlobalMemoryStream{
    0xC8145CDE, 0x7B67, 0x4F12, {0xAB, 0x50, 0x06, 0xE9, 0x4C, 0x6A, 0x02, 0x5C}};

}  // namespace

BRINDLE_INTERFACE_ID(IGlobalMemoryStream);

namespace Brindle::Runtime {
namespace {

constexpr ULONGLONG LargestStream = 0xFFFFFFFFu;

class HGlobalStream final
    : public RuntimeObject<Chained<IGlobalMemoryStream, IStream, ISequentialStream>> {
public:
    HGlobalStream(HGLOBAL block, bool freeOnRelease) : block(block), freeOnRelease(freeOnRelease) {}

    ~HGlobalStream() override {
        if (freeOnRelease) GlobalFree(block);
    }

    HRESULT Read(void* buffer, ULONG count, ULONG* read) override {
        if (read) *read = 0;
        if (!buffer) return STG_E_INVALIDPOINTER;
        std::lock_guard guard(lock);
        ULONG copied = 0;
        const HRESULT result = GlobalMemory::Read(block, position, buffer, count, &copied);
        if (FAILED(result)) return result;
        position += copied;
        if (read) *read = copied;
        return S_OK;
    }

    HRESULT Write(const void* buffer, ULONG count, ULONG* written) override {
        if (written) *written = 0;
        if (!buffer) return STG_E_INVALIDPOINTER;
        if (count == 0) return S_OK;
        std::lock_guard guard(lock);
        if (count > LargestStream - position) return STG_E_MEDIUMFULL;
        const HRESULT result = GlobalMemory::Write(&block, position, buffer, count);
        if (result == E_OUTOFMEMORY) return STG_E_MEDIUMFULL;
        if (FAILED(result)) return result;
        position += count;
        if (written) *written = count;
        return S_OK;
    }

    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
        std::lock_guard guard(lock);
        ULONGLONG base = 0;
        switch (origin) {
        case STREAM_SEEK_SET:
            break;
        case STREAM_SEEK_CUR:
            base = position;
            break;
        case STREAM_SEEK_END: {
            SIZE_T size = 0;
            const HRESULT result = GlobalMemory::Size(block, &size);
            if (FAILED(result)) return result;
            base = size;
            break;
        }
        default:
            return STG_E_INVALIDFUNCTION;
        }

        // The position stays where it was when the target is refused.
        const LONG64 offset = move.QuadPart;
        ULONGLONG target = 0;
        if (offset < 0) {
            const ULONGLONG back = 0 - static_cast<ULONGLONG>(offset);
            if (back > base) return STG_E_INVALIDFUNCTION;
            target = base - back;
        } else {
            const auto forward = static_cast<ULONGLONG>(offset);
            if (forward > LargestStream) return STG_E_INVALIDFUNCTION;
            target = base + forward;  // base is at most a block's size: no overflow
        }
        if (target > LargestStream) return STG_E_INVALIDFUNCTION;
        position = target;
        if (newPosition) newPosition->QuadPart = position;
        return S_OK;
    }

    HRESULT SetSize(ULARGE_INTEGER newSize) override {
        if (newSize.QuadPart > LargestStream) return STG_E_MEDIUMFULL;
        std::lock_guard guard(lock);
        return GlobalMemory::Resize(&block, static_cast<SIZE_T>(newSize.QuadPart));
    }

    // Memory holds every write at once; there is nothing to flush.
    HRESULT Commit(DWORD) override { return S_OK; }

    // The stream has no name, so nothing is allocated whatever the flags.
    HRESULT Stat(STATSTG* stat, DWORD) override {
        if (!stat) return STG_E_INVALIDPOINTER;
        std::lock_guard guard(lock);
        SIZE_T size = 0;
        const HRESULT result = GlobalMemory::Size(block, &size);
        if (FAILED(result)) return result;
        *stat = STATSTG{};
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = size;
        return S_OK;
    }

    HGLOBAL Block() override {
        std::lock_guard guard(lock);
        return block;
    }

private:
    std::mutex lock;
    HGLOBAL block;  // a fixed block gets a new handle when it moves
    const bool freeOnRelease;
    ULONGLONG position = 0;
};

}  // namespace
}  // namespace Brindle::Runtime

using Brindle::Runtime::HGlobalStream;
using Brindle::Runtime::MakeRuntimeObject;

HRESULT CreateStreamOnHGlobal(HGLOBAL memory, BOOL deleteOnRelease, IStream** stream) {
    if (!stream) return E_INVALIDARG;
    *stream = nullptr;

    const bool madeHere = memory == nullptr;
    if (madeHere) {
        memory = GlobalAlloc(GMEM_MOVEABLE, 0);
        if (!memory) return E_OUTOFMEMORY;
    } else {
        SIZE_T size = 0;
        if (FAILED(Brindle::Runtime::GlobalMemory::Size(memory, &size))) return E_INVALIDARG;
    }

    ComPtr<HGlobalStream> created = MakeRuntimeObject<HGlobalStream>(memory, deleteOnRelease != FALSE);
    if (!created) {
        // A block the caller gave stays the caller's when no stream took it.
        if (madeHere) GlobalFree(memory);
        return E_OUTOFMEMORY;
    }
    *stream = created.Detach();
    return S_OK;
}

HRESULT GetHGlobalFromStream(IStream* stream, HGLOBAL* memory) {
    if (!memory) return E_INVALIDARG;
    *memory = nullptr;
    if (!stream) return E_INVALIDARG;
    ComPtr<IGlobalMemoryStream> ours;
    if (FAILED(stream->QueryInterface(IID_IGlobalMemoryStream, ours.AsOut()))) return E_INVALIDARG;
    *memory = ours->Block();
    return S_OK;
}
