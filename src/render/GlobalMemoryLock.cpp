#include "render/GlobalMemoryLock.h"

#include "host/ComError.h"
#include "platform/Errors.h"
#include "render/MemoryLockEvents.h"

namespace Brindle {

using namespace MemoryLockEvents;

GlobalMemoryLock::GlobalMemoryLock(HGLOBAL memory) : memory(memory), pointer(GlobalLock(memory)) {
    if (pointer) return;
    HRESULT status = HRESULT_FROM_WIN32(GetLastError());
    // A lock that failed without a reason must still fail the caller.
    if (!FAILED(status)) status = E_FAIL;
    Trace(LockFailed, status);
    ThrowStatus(status);
}

GlobalMemoryLock::~GlobalMemoryLock() { GlobalUnlock(memory); }

}  // namespace Brindle
