#pragma once
// Part names: the check that an absolute path is one, and the IOpcPartUri
// objects that hold them.

#include <string>

#include "platform/ComPtr.h"
#include "platform/Opc.h"

namespace Brindle::Runtime::Xpsom {

// Whether the text is a part name: it starts with "/", has no empty, "."
// or ".." segment, does not end with "/", and every "%" starts an escape of
// two hexadecimal digits.
bool IsPartName(std::u16string_view name);

// A part-name object for a name that IsPartName accepts; E_INVALIDARG for
// any other text.
[[nodiscard]] HRESULT MakePartName(std::u16string_view name, IOpcPartUri** partName);

}  // namespace Brindle::Runtime::Xpsom
