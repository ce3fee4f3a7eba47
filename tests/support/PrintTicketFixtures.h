#pragma once
// Small Print Schema tickets built in code, and memory streams over them.

#include <string>
#include <vector>

#include "platform/ComPtr.h"
#include "platform/Com.h"

namespace Brindle::Testing::Tickets {

inline constexpr const char* frameworkUri = "http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework";
inline constexpr const char* keywordsUri = "http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords";

// A PrintTicket holding the settings, with psf, xsi and xsd bound and the
// keywords bound to keywordsPrefix (none when empty).
std::string Ticket(const std::string& settings, const std::string& keywordsPrefix = "psk",
                   const std::string& moreNamespaces = "");

// Settings; `p` is the prefix bound to the keywords namespace.
std::string MediaSize(const std::string& option, long width, long height, const std::string& p = "psk");
std::string MediaWidthOnly(long width, const std::string& p = "psk");
std::string MediaOption(const std::string& option, const std::string& p = "psk");
std::string Orientation(const std::string& option, const std::string& p = "psk");
std::string Resolution(const std::vector<std::string>& values, const std::string& p = "psk");
std::string Copies(const std::string& value, const std::string& p = "psk");

// A printer's capabilities document holding the given features and
// parameter definitions, and its parts.
std::string Capabilities(const std::string& settings, const std::string& keywordsPrefix = "psk");
std::string CapabilityFeature(const std::string& name, const std::string& options, const std::string& p = "psk");
std::string MediaSizeOption(const std::string& option, long width, long height, const std::string& p = "psk");
std::string OrientationOption(const std::string& option, const std::string& p = "psk");
std::string ResolutionOption(long x, long y, const std::string& p = "psk");
std::string CopiesDefinition(long minimum, long maximum, long defaultValue, const std::string& p = "psk");

// A memory stream holding the text, at position 0.
ComPtr<IStream> StreamOver(const std::string& text);
// What a stream holds, read from its start; its position is left at the end.
std::string ContentOf(IStream* stream);

}  // namespace Brindle::Testing::Tickets
