#pragma once
// What the memory stream needs of global memory beyond the public functions:
// reading, writing and resizing a block under the same lock that guards the
// table of live blocks, so that a block cannot be freed or moved halfway
// through a copy.
//
// Each function answers E_HANDLE for a handle that is not a live block.

#include "platform/Com.h"

namespace Brindle::Runtime::GlobalMemory {

[[nodiscard]] HRESULT Size(HGLOBAL block, SIZE_T* bytes);

// Copies up to `count` bytes from `offset` on; fewer, down to none, where
// the block ends first.
[[nodiscard]] HRESULT Read(HGLOBAL block, ULONGLONG offset, void* into, ULONG count, ULONG* read);

// Copies `count` bytes to `offset`, growing the block first when they reach
// past its end (a gap before `offset` reads as zero bytes).
[[nodiscard]] HRESULT Write(HGLOBAL* block, ULONGLONG offset, const void* from, ULONG count);

// Sets the block's size, keeping the content up to the smaller size and
// zeroing any growth. A fixed block's handle is its address, so a fixed
// block that has to move comes back under a new handle, stored in *block.
// A locked moveable block is never moved (its lock pointer must stay
// valid): growth that would move it fails with E_ACCESSDENIED.
[[nodiscard]] HRESULT Resize(HGLOBAL* block, SIZE_T bytes);

}  // namespace Brindle::Runtime::GlobalMemory
