#pragma once
// Leaving and taking a description of a failure on the calling thread.

#include <string>
#include <string_view>

namespace Brindle::Runtime {

// Sets the thread's error information to a description in UTF-8.
void SetErrorDescription(std::string_view description);

// Takes the thread's error information as UTF-8 text; empty when there is
// none.
std::string TakeErrorDescription();

}  // namespace Brindle::Runtime
