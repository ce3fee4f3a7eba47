#pragma once
// The diagnostic copies that debug mode writes: a part the filter copied
// into memory, a page image it encoded.

#include "platform/Types.h"

namespace Brindle {

// Writes the bytes to the file at path, replacing what it held. Best
// effort: a file that cannot be made or written leaves the caller's work as
// it is, without an event.
void WriteDiagnosticCopy(const char16_t* path, const void* bytes, ULONG length);

}  // namespace Brindle
