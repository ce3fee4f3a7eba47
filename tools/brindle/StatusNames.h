#pragma once
// Symbolic names of the status codes that the filter and the platform return.

#include "platform/Types.h"

namespace Brindle::Host {

// The code's name ("E_FAIL", "ERROR_NOT_FOUND" for 0x80070490, ...), or
// nullptr when the code has none here.
const char* StatusName(HRESULT status);

}  // namespace Brindle::Host
