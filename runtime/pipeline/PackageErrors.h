#pragma once
// The statuses with which a job's package is refused: those of packages
// (OPC) and of XPS documents are with every other code in
// platform/StatusCodes.h.

#include "platform/Codes.h"
#include "platform/XpsDocumentApi.h"

namespace Brindle::Runtime::Pipeline {


// A part's ticket query when the part carries none.
inline constexpr HRESULT NoPrintTicket = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);

}  // namespace Brindle::Runtime::Pipeline
