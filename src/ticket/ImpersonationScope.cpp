#include "ticket/ImpersonationScope.h"

#include "host/ComError.h"
#include "platform/Errors.h"
#include "ticket/ImpersonationEvents.h"

namespace Brindle {

using namespace ImpersonationEvents;

ImpersonationScope::ImpersonationScope(HANDLE userToken) {
    if (!SetThreadToken(nullptr, userToken)) {
        const HRESULT status = HRESULT_FROM_WIN32(GetLastError());
        Trace(SetTokenFailed);
        ThrowStatus(status);
    }
    Trace(TokenSet);
}

ImpersonationScope::~ImpersonationScope() {
    if (!SetThreadToken(nullptr, nullptr)) {
        const HRESULT status = HRESULT_FROM_WIN32(GetLastError());
        Trace(RevertFailed);
        Trace(RevertFailedStatus, status);
        return;
    }
    Trace(Reverted);
}

}  // namespace Brindle
