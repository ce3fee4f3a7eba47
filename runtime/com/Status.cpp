/*
 * Builds a failure's readable message from its place, puts it in the thread's error information on
 * return, and keeps a job's first failure under a lock.
 */
#include "com/Status.h"

#include "com/ErrorInfo.h"

namespace Brindle::Runtime {

std::string Status::Message() const {
    std::string message;
    if (!place.part.empty()) message = place.part + ": ";
    if (place.InMarkup()) {
        // An unknown line (0) is left out, while the element still shows.
        if (place.line > 0) message += "line " + std::to_string(place.line) + ", ";
        message += "<" + place.element + ">: ";
    }
    return message + reason;
}

HRESULT Status::Report() const {
    // A success, or a failure with neither reason nor part, leaves the error information as it
    // was.
    if (Failed() && (!reason.empty() || !place.part.empty())) SetErrorDescription(Message());
    return code;
}

void Fail(Status status) { throw Failure(std::move(status)); }

Status FirstFailure::Record(Status status) {
    std::lock_guard guard(lock);
    // Later failures and any success never replace a failure already kept.
    if (!first.Failed() && status.Failed()) first = status;
    return status;
}

Status FirstFailure::Get() const {
    std::lock_guard guard(lock);
    return first;
}

}  // namespace Brindle::Runtime
