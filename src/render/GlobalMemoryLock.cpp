/*
 * Keeps a global memory block locked for the object's lifetime. A failed lock is traced and
 * thrown.
 */
#include "render/GlobalMemoryLock.h"

#include "host/ComError.h"
#include "render/MemoryLockEvents.h"

namespace Brindle {

using namespace MemoryLockEvents;

GlobalMemoryLock::GlobalMemoryLock(HGLOBAL memory) : memory(memory), pointer(GlobalLock(memory)) {
    if (pointer) return;
    // Read first, before any other call can overwrite the thread's last error.
    const HRESULT status = FailureFromLastError();
    Trace(LockFailed, status);
    ThrowStatus(status);
}

// Runs only for a constructor that returned, so every unlock matches a lock that succeeded.
GlobalMemoryLock::~GlobalMemoryLock() { GlobalUnlock(memory); }

}  // namespace Brindle
