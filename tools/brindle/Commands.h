#pragma once
// The host's commands. Each takes the arguments after its own name and
// returns the process's exit status.

#include <span>
#include <string_view>

namespace Brindle::Cli {

using Arguments = std::span<const std::string_view>;

int RunTraceCommand(Arguments arguments);
int RunModuleCommand(Arguments arguments);
int RunPartsCommand(Arguments arguments);
int RunPrintCommand(Arguments arguments);
int RunPrintersCommand(Arguments arguments);
int RunTicketCommand(Arguments arguments);
int RunInspectCommand(Arguments arguments);

}  // namespace Brindle::Cli
