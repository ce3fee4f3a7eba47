#pragma once
// Text and stream helpers shared by the runtime's XML-based services and the
// host: whole-stream reads and writes, UTF-8 and UTF-16 conversion.

#include <string>

#include "platform/Com.h"

namespace Brindle::Runtime::Xml {

// Reads a stream from its current position to its end.
HRESULT ReadWholeStream(IStream* stream, std::string* bytes);
// Writes all the bytes, or fails with the stream's status (STG_E_MEDIUMFULL
// for a stream that stops taking them).
HRESULT WriteWholeStream(IStream* stream, const std::string& bytes);

std::string ToUtf8(const char16_t* text, std::size_t length);
std::string ToUtf8(const char16_t* text);
// Malformed UTF-8 sequences become U+FFFD.
std::u16string ToUtf16(const std::string& text);
// A new BSTR holding the UTF-8 text, or null when memory runs out.
BSTR AllocBstr(const std::string& text);

}  // namespace Brindle::Runtime::Xml
