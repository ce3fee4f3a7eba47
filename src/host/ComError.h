#pragma once
// Failures inside the module travel as exceptions carrying an HRESULT; each
// COM boundary turns them back into the returned status.

#include <utility>

#include "platform/Codes.h"

namespace Brindle {

struct ComError {
    HRESULT status;
};

[[noreturn]] inline void ThrowStatus(HRESULT status) { throw ComError{status}; }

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
void ThrowIfFailedWith(HRESULT status, Event failureEvent) {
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
