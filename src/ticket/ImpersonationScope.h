#pragma once
// Makes the calling thread act as the submitting user for one block of
// Print Ticket calls. Scopes are never nested: leaving one always returns
// the thread to its own identity.

#include "platform/Security.h"

namespace Brindle {

class ImpersonationScope {
public:
    // Throws the Win32 error, as an HRESULT, when the token cannot be set
    // (E_FAIL when the platform gave no reason).
    explicit ImpersonationScope(HANDLE userToken);
    // A failing revert is only traced: the thread may then still act as the
    // user.
    ~ImpersonationScope();

    ImpersonationScope(const ImpersonationScope&) = delete;
    ImpersonationScope& operator=(const ImpersonationScope&) = delete;
};

}  // namespace Brindle
