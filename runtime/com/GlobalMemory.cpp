// Global memory blocks. Every live block is in one table, so that an unknown
// or freed handle is answered with a failure instead of being followed.
//
// A fixed block's handle is the address of its bytes. A moveable block's
// handle is a token that is never a valid address (malloc's results are
// aligned to 16 bytes, the tokens are 4 past a multiple of 16), so that a
// caller who forgets GlobalLock fails at once instead of writing somewhere.
//
// A block keeps a capacity beyond its size, so that a stream written in
// small pieces grows it in amortised constant time; GlobalSize is the size.
//
// Every live block's capacity is held in the job's memory account
// (BRINDLE_MEMORY_MB), beside what the rasterizer holds for the pages: the
// filter copies every part it reads into a block of the length the package
// declares, and a part of a few kilobytes can declare (or inflate to)
// gigabytes. Past the budget an allocation fails as out of memory before
// anything of its size is taken.

#include "com/GlobalMemory.h"
#include "com/ErrorInfo.h"
#include "com/JobMemory.h"
#include "platform/Errors.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

namespace Brindle::Runtime::GlobalMemory {
namespace {

struct Block {
    std::byte* data;  // capacity bytes, never null
    SIZE_T size;
    SIZE_T capacity;
    bool moveable;
    ULONG locks;  // counted for moveable blocks only
};

struct BlockTable {
    std::mutex mutex;
    std::unordered_map<HGLOBAL, Block> blocks;
    std::uintptr_t nextToken = 1;
    // Holds the capacities of all live blocks.
    JobMemoryAccount& account = ProcessJobMemory();
};

// Never destroyed: the filter module frees its blocks from its own unload
// hook, which may run after this library's static destructors.
BlockTable& Table() {
    static BlockTable* table = new BlockTable;
    return *table;
}

constexpr SIZE_T LargestBlock = PTRDIFF_MAX;

std::string Mebibytes(std::uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB"; }

// The reason the original platform gives for locking a moveable block that
// has no memory (one of zero bytes).

Block* Find(BlockTable& table, HGLOBAL handle) {
    const auto found = table.blocks.find(handle);
    return found == table.blocks.end() ? nullptr : &found->second;
}

// Assumes the table's lock is held.
HRESULT ResizeLocked(BlockTable& table, HGLOBAL* handle, SIZE_T bytes) {
    Block* block = Find(table, *handle);
    if (!block) return E_HANDLE;
    if (bytes > LargestBlock) return E_OUTOFMEMORY;

    if (bytes > block->capacity) {
        if (block->moveable && block->locks > 0) return E_ACCESSDENIED;
        const SIZE_T grown = block->capacity + block->capacity / 2;
        SIZE_T capacity = grown > bytes && grown <= LargestBlock ? grown : bytes;
        if (!table.account.Take(capacity - block->capacity)) {
            capacity = bytes;
            if (!table.account.Take(capacity - block->capacity)) return E_OUTOFMEMORY;
        }
        void* data = std::realloc(block->data, capacity);
        if (!data && capacity != bytes) {
            table.account.Give(capacity - bytes);
            capacity = bytes;
            data = std::realloc(block->data, capacity);
        }
        if (!data) {
            table.account.Give(capacity - block->capacity);
            return E_OUTOFMEMORY;
        }
        block->data = static_cast<std::byte*>(data);
        block->capacity = capacity;
        if (!block->moveable && data != *handle) {
            // Re-key the entry in place: moving the node allocates nothing,
            // so the table cannot lose the block here.
            auto node = table.blocks.extract(*handle);
            node.key() = data;
            table.blocks.insert(std::move(node));
            *handle = data;
            block = Find(table, data);
        }
    }
    if (bytes > block->size) std::memset(block->data + block->size, 0, bytes - block->size);
    block->size = bytes;
    return S_OK;
}

}  // namespace

HRESULT Size(HGLOBAL handle, SIZE_T* bytes) {
    BlockTable& table = Table();
    std::lock_guard lock(table.mutex);
    const Block* block = Find(table, handle);
    if (!block) return E_HANDLE;
    *bytes = block->size;
    return S_OK;
}

HRESULT Read(HGLOBAL handle, ULONGLONG offset, void* into, ULONG count, ULONG* read) {
    BlockTable& table = Table();
    std::lock_guard lock(table.mutex);
    const Block* block = Find(table, handle);
    if (!block) return E_HANDLE;
    ULONG copied = 0;
    if (offset < block->size) {
        const ULONGLONG available = block->size - offset;
        copied = available < count ? static_cast<ULONG>(available) : count;
        std::memcpy(into, block->data + offset, copied);
    }
    *read = copied;
    return S_OK;
}

HRESULT Write(HGLOBAL* handle, ULONGLONG offset, const void* from, ULONG count) {
    BlockTable& table = Table();
    std::lock_guard lock(table.mutex);
    const Block* block = Find(table, *handle);
    if (!block) return E_HANDLE;
    if (count == 0) return S_OK;
    if (offset > LargestBlock || count > LargestBlock - offset) return E_OUTOFMEMORY;
    const SIZE_T end = offset + count;
    if (end > block->size) {
        const HRESULT resized = ResizeLocked(table, handle, end);
        if (FAILED(resized)) return resized;
        block = Find(table, *handle);
    }
    std::memcpy(block->data + offset, from, count);
    return S_OK;
}

HRESULT Resize(HGLOBAL* handle, SIZE_T bytes) {
    BlockTable& table = Table();
    std::lock_guard lock(table.mutex);
    return ResizeLocked(table, handle, bytes);
}

}  // namespace Brindle::Runtime::GlobalMemory

using namespace Brindle::Runtime::GlobalMemory;

// Failures of GlobalAlloc and GlobalLock leave their reason in the thread's
// last error, as on the original platform: callers report it from there.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
    // A zero-byte block still needs an address of its own.
    const SIZE_T capacity = bytes > 0 ? bytes : 1;
    BlockTable& table = Table();
    std::lock_guard lock(table.mutex);
    if (bytes > LargestBlock || !table.account.Take(capacity)) {
        if (bytes <= LargestBlock) {
            const std::uint64_t held = std::min(table.account.Held(), table.account.Limit());
            Brindle::Runtime::SetErrorDescription("a memory block of " + Mebibytes(bytes) + " needs more than the " +
                                                  Mebibytes(table.account.Limit() - held) +
                                                  " left of the job's memory budget of " +
                                                  Mebibytes(table.account.Limit()) + " (" +
                                                  Brindle::Runtime::MemoryBudgetVariable + ")");
        }
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    void* data = (flags & GMEM_ZEROINIT) ? std::calloc(capacity, 1) : std::malloc(capacity);
    if (!data) {
        table.account.Give(capacity);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }

    const bool moveable = (flags & GMEM_MOVEABLE) != 0;
    try {
        HGLOBAL handle = data;
        if (moveable) {
            // Tokens are not reused within any realistic process lifetime.
            handle = reinterpret_cast<HGLOBAL>(table.nextToken++ * 16 + 4);
        }
        table.blocks.emplace(handle, Block{static_cast<std::byte*>(data), bytes, capacity, moveable, 0});
        return handle;
    } catch (const std::bad_alloc&) {
        table.account.Give(capacity);
        std::free(data);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

// As on the original platform, a moveable block of zero bytes has no memory
// to point at, and locking it gives NULL.
void* GlobalLock(HGLOBAL handle) {
    BlockTable& table = Table();
    std::lock_guard lock(table.mutex);
    Block* block = Find(table, handle);
    if (!block) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!block->moveable) return block->data;
    if (block->size == 0) {
        SetLastError(ERROR_DISCARDED);
        return nullptr;
    }
    ++block->locks;
    return block->data;
}

// TRUE while the block is still locked; a fixed block is never locked and
// answers TRUE, as on the original platform.
BOOL GlobalUnlock(HGLOBAL handle) {
    BlockTable& table = Table();
    std::lock_guard lock(table.mutex);
    Block* block = Find(table, handle);
    if (!block) return FALSE;
    if (!block->moveable) return TRUE;
    if (block->locks == 0) return FALSE;
    --block->locks;
    return block->locks > 0 ? TRUE : FALSE;
}

// NULL on success; the handle itself when it is not a live block. A locked
// block is freed all the same, as on the original platform.
HGLOBAL GlobalFree(HGLOBAL handle) {
    if (!handle) return nullptr;
    BlockTable& table = Table();
    std::lock_guard lock(table.mutex);
    const auto found = table.blocks.find(handle);
    if (found == table.blocks.end()) return handle;
    table.account.Give(found->second.capacity);
    std::free(found->second.data);
    table.blocks.erase(found);
    return nullptr;
}

SIZE_T GlobalSize(HGLOBAL handle) {
    SIZE_T bytes = 0;
    return SUCCEEDED(Size(handle, &bytes)) ? bytes : 0;
}
