#include "com/Status.h"

#include "com/ErrorInfo.h"

namespace Brindle::Runtime {

HRESULT Status::Report() const {
    if (Failed() && !reason.empty()) SetErrorDescription(reason);
    return code;
}

Status FirstFailure::Record(Status status) {
    std::lock_guard guard(lock);
    if (!first.Failed() && status.Failed()) first = status;
    return status;
}

Status FirstFailure::Get() const {
    std::lock_guard guard(lock);
    return first;
}

}  // namespace Brindle::Runtime
