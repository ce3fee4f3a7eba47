#pragma once
// Symbolic names of the status codes that the filter and the platform return.

#include <string>

#include "platform/Types.h"

namespace Brindle::Cli {

// The code's name ("E_FAIL", "ERROR_NOT_FOUND" for 0x80070490, ...), or
// nullptr when the code has none here.
const char* StatusName(HRESULT status);

// "0x%08X" followed by the code's name where it has one.
std::string DescribeStatus(HRESULT status);

}  // namespace Brindle::Cli
