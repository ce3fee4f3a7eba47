#pragma once
// The host's commands. Each takes the arguments after its own name and
// returns the process's exit status.

#include <span>
#include <string_view>

namespace Brindle::Host {

using Arguments = std::span<const std::string_view>;

int RunTraceCommand(Arguments arguments);
int RunModuleCommand(Arguments arguments);

}  // namespace Brindle::Host
