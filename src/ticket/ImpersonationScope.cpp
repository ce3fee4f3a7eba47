/*
 * Sets the user's token on the calling thread in the constructor and clears it in the destructor,
 * tracing each outcome. Only the constructor throws, so a failed revert never escapes the
 * destructor.
 */
#include "ticket/ImpersonationScope.h"

#include "host/ComError.h"
#include "ticket/ImpersonationEvents.h"

namespace Brindle {

using namespace ImpersonationEvents;

ImpersonationScope::ImpersonationScope(HANDLE userToken) {
    if (!SetThreadToken(nullptr, userToken)) {
        // Read before tracing, so that no call in between can replace the thread's last error.
        const HRESULT status = FailureFromLastError();
        Trace(SetTokenFailed);
        ThrowStatus(status);
    }
    Trace(TokenSet);
}

ImpersonationScope::~ImpersonationScope() {
    // A null token on the current thread ends the impersonation.
    if (!SetThreadToken(nullptr, nullptr)) {
        const HRESULT status = FailureFromLastError();
        Trace(RevertFailed);
        Trace(RevertFailedStatus, status);
        return;
    }
    Trace(Reverted);
}

}  // namespace Brindle
