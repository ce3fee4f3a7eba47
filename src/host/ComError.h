#pragma once
// Failures inside the module travel as exceptions carrying an HRESULT; each
// COM boundary turns them back into the returned status.

#include <utility>

#include "platform/Codes.h"
#include "platform/Errors.h"

namespace Brindle {

struct ComError {
    HRESULT status;
};

[[noreturn]] inline void ThrowStatus(HRESULT status) { throw ComError{status}; }

// The status of a platform call that reported failure through the thread's
// last error. A call that failed without setting one still failed: E_FAIL,
// never a success.
inline HRESULT FailureFromLastError() {
    const HRESULT status = HRESULT_FROM_WIN32(GetLastError());
    return FAILED(status) ? status : E_FAIL;
}

// The status of a call that hands out an object: a success that handed out
// nothing is refused with E_POINTER, before anything uses the object.
template <class Pointer>
HRESULT RequireObject(HRESULT status, const Pointer& object) {
    return SUCCEEDED(status) && !object ? E_POINTER : status;
}

// A platform call traced as a pair of events: `statusEvent` carries its
// status and, on failure, the unit's next event (statusEvent + 1) marks the
// failure just before it is raised.
template <class Event>
void ThrowIfFailed(HRESULT status, Event statusEvent) {
    Trace(statusEvent, status);
    if (FAILED(status)) {
        Trace(static_cast<Event>(statusEvent + 1));
        ThrowStatus(status);
    }
}

// A platform call whose failure alone is traced.
template <class Event>
void ThrowIfFailedTracingFailure(HRESULT status, Event failureEvent) {
    if (FAILED(status)) {
        Trace(failureEvent);
        ThrowStatus(status);
    }
}

// Runs one exported operation; a failure that carries no status becomes
// E_UNEXPECTED.
template <class Operation>
HRESULT ComBoundary(Operation&& operation) noexcept {
    try {
        return std::forward<Operation>(operation)();
    } catch (const ComError& error) {
        return error.status;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

}  // namespace Brindle
