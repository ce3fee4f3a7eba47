#pragma once
// Holds a global memory block locked: the pointer is valid for as long as
// the holder lives.

#include "platform/Com.h"

namespace Brindle {

class GlobalMemoryLock {
public:
    // Locks the block; a failure is traced and thrown as the HRESULT of the
    // thread's last error.
    explicit GlobalMemoryLock(HGLOBAL memory);
    ~GlobalMemoryLock();
    GlobalMemoryLock(const GlobalMemoryLock&) = delete;
    GlobalMemoryLock& operator=(const GlobalMemoryLock&) = delete;

    void* Pointer() const { return pointer; }

private:
    HGLOBAL memory;
    void* pointer;
};

}  // namespace Brindle
