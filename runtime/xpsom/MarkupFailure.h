#pragma once
// How the markup parser gives up: one exception carrying the platform's XPS
// status and a message for the thread's error information. The innermost
// element that knows where it is (element, attribute, line) adds that once;
// CreatePageFromStream turns the exception back into the status.

#include <stdexcept>
#include <string>

#include "platform/Codes.h"

namespace Brindle::Runtime::Xpsom {

class MarkupFailure : public std::runtime_error {
public:
    MarkupFailure(HRESULT status, const std::string& message, bool located = false)
        : std::runtime_error(message), status_(status), located_(located) {}
    HRESULT Status() const { return status_; }
    bool Located() const { return located_; }

private:
    HRESULT status_;
    bool located_;
};

[[noreturn]] inline void Fail(HRESULT status, const std::string& message) { throw MarkupFailure(status, message); }

}  // namespace Brindle::Runtime::Xpsom
