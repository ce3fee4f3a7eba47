#pragma once
// How the runtime reports a failure with its reason: one Status, carried
// back by value, the first failure of a job kept by a FirstFailure, and
// handed to the thread's error information where a COM call returns (so
// that the host, `brindle print` among them, can say why a job ended).

#include <mutex>
#include <string>
#include <utility>

#include "platform/Codes.h"

namespace Brindle::Runtime {

// A status code with the reason it failed; a success carries no reason.
class [[nodiscard]] Status {
public:
    Status() = default;
    Status(HRESULT code, std::string reason = {}) : code(code), reason(std::move(reason)) {}

    HRESULT Code() const { return code; }
    const std::string& Reason() const { return reason; }
    bool Failed() const { return FAILED(code); }

    // For the return of a COM call: a failure's reason becomes the thread's
    // error information; gives the code.
    HRESULT Report() const;

private:
    HRESULT code = S_OK;
    std::string reason;
};

// Keeps the first failure recorded, from any thread; later ones are passed
// over, since the first is what ended the job.
class FirstFailure {
public:
    // Gives the status recorded now, whether or not it was kept.
    Status Record(Status status);
    Status Get() const;

private:
    mutable std::mutex lock;
    Status first;
};

}  // namespace Brindle::Runtime

// Returns a failed Status from the enclosing function, which returns one
// too; a success goes on.
#define BRINDLE_RETURN_IF_FAILED(expression)                                                     \
    do {                                                                                         \
        if (::Brindle::Runtime::Status failed_ = (expression); failed_.Failed()) return failed_; \
    } while (false)
