#pragma once
// Text in streams and BSTRs: whole-stream reads and writes, and BSTRs of
// UTF-8 text (Text.h does the coding).

#include <string>

#include "platform/Com.h"

namespace Brindle::Runtime::Text {

// Reads a stream from its current position to its end.
[[nodiscard]] HRESULT ReadWholeStream(IStream* stream, std::string* bytes);

// Writes all the bytes, or fails with the stream's status (STG_E_MEDIUMFULL
// for a stream that stops taking them).
[[nodiscard]] HRESULT WriteWholeStream(IStream* stream, const std::string& bytes);

// A new BSTR holding the UTF-8 text, or null when memory runs out.
BSTR AllocBstr(const std::string& text);

}  // namespace Brindle::Runtime::Text
