#pragma once
// How the runtime reports a failure with its reason: one Status, carried
// back by value or thrown as a Failure (through Fail, inside a service, up to
// the COM boundary that returns it), the first failure of a job kept by a
// FirstFailure, and handed to the thread's error information where a COM
// call returns (so that the host, `brindle print` among them, can say why a
// job ended).

#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "platform/Codes.h"

namespace Brindle::Runtime {

// Where in a job a failure lies, as far as the code that found it knew:
// the part and, inside its markup, the line and the element (with the
// attribute at fault: "Path Data").
struct Place {
    std::string part;
    int line = 0;  // 0: not known
    std::string element;

    bool InMarkup() const { return line > 0 || !element.empty(); }
};
// A place in the markup of the part being read, named by the part's reader.
inline Place AtLine(int line, std::string element = {}) { return Place{{}, line, std::move(element)}; }

// A status code with the reason it failed and where; a success carries no
// reason.
class [[nodiscard]] Status {
public:
    Status() = default;
    Status(HRESULT code, std::string reason = {}, Place where = {})
        : code(code), reason(std::move(reason)), place(std::move(where)) {}

    HRESULT Code() const { return code; }
    // The reason alone, without its place.
    const std::string& Reason() const { return reason; }
    const Place& Where() const { return place; }
    bool Failed() const { return FAILED(code); }

    // The reason as a person reads it, after its place:
    // "/Documents/1/Pages/1.fpage: line 7, <Path Data>: a number was expected".
    std::string Message() const;

    // For the return of a COM call: a failure's message becomes the thread's
    // error information; gives the code.
    HRESULT Report() const;

private:
    HRESULT code = S_OK;
    std::string reason;
    Place place;
};

// The one exception the runtime's services throw: a failed Status, caught
// where the service returns to its caller (a COM boundary, or a function
// that returns a Status).
class Failure : public std::exception {
public:
    explicit Failure(Status failed) : status(std::move(failed)), message(status.Message()) {}

    const Status& GetStatus() const { return status; }
    HRESULT Code() const { return status.Code(); }
    const std::string& Reason() const { return status.Reason(); }
    const Place& Where() const { return status.Where(); }
    const char* what() const noexcept override { return message.c_str(); }

private:
    Status status;
    std::string message;
};

// Ends what is running with the failure: the one place a Failure is made.
[[noreturn]] void Fail(Status status);
[[noreturn]] inline void Fail(HRESULT code, std::string reason, Place where = {}) {
    Fail(Status(code, std::move(reason), std::move(where)));
}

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
