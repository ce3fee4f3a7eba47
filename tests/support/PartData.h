#pragma once
// A pipeline part's data read whole, as the pipeline serves it.

#include <string>

#include "platform/Pipeline.h"

namespace Brindle::Testing {

// The part's bytes; what was read before a failing read.
std::string ReadPartData(IPartBase* part);

// The same, with UTF-16 (little-endian, with its byte-order mark) markup
// narrowed to its low bytes: for reading attributes that keep to ASCII.
std::string MarkupOf(IPartBase* part);

}  // namespace Brindle::Testing
