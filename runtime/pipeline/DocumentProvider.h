#pragma once
// The reader side of a job: the fixed-document sequence, then each fixed
// document followed by its pages, then success with no part. Each document
// is read when it is reached, and each page's markup when the page is
// served; a failure ends the job, and every later call repeats it.

#include <memory>

#include "platform/ComPtr.h"
#include "platform/Pipeline.h"
#include "pipeline/Package.h"

namespace Brindle::Runtime::Pipeline {

[[nodiscard]] HRESULT CreateDocumentProvider(std::shared_ptr<Package> package, IXpsDocumentProvider** provider);

}  // namespace Brindle::Runtime::Pipeline
