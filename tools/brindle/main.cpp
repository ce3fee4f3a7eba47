// brindle: the command-line host of the filter module.

#include <cstdio>
#include <string_view>
#include <vector>

#include "BrindleVersion.h"
#include "Commands.h"

namespace {

// One subcommand: the name typed after brindle, the function run with the arguments that follow
// it, and the line Usage prints for it.
struct Command {
    std::string_view name;
    int (*run)(Brindle::Cli::Arguments);
    std::string_view summary;
};

// Looked up by exact name, in this order, which is also the order Usage lists them in.
constexpr Command commands[] = {
    {"module", Brindle::Cli::RunModuleCommand,
     "load the filter module, create and connect a filter to an empty job, and unload it"},
    {"trace", Brindle::Cli::RunTraceCommand, "print a trace file as readable lines"},
    {"print", Brindle::Cli::RunPrintCommand, "run a job through the filter: print [JOB.xps | -] [-o OUTPUT]"},
    {"parts", Brindle::Cli::RunPartsCommand, "list a job's parts as the print pipeline serves them"},
    {"printers", Brindle::Cli::RunPrintersCommand, "list the printers with their media, resolutions and copies"},
    {"ticket", Brindle::Cli::RunTicketCommand, "merge print tickets for a printer: ticket merge BASE DELTA"},
    {"inspect", Brindle::Cli::RunInspectCommand, "check an output stream and list or extract its pages"},
};

// Writes the usage text to out and returns the exit status: 0 when asked for help on stdout, 2 on
// stderr for a misuse.
int Usage(std::FILE* out) {
    std::fprintf(out, "usage: brindle COMMAND [ARGUMENTS]\n       brindle --version\n\ncommands:\n");
    // A string_view need not end in NUL, so each field's length goes in as the precision; %-8 pads
    // names to eight columns.
    for (const Command& command : commands)
        std::fprintf(out, "  %-8.*s %.*s\n", static_cast<int>(command.name.size()), command.name.data(),
                     static_cast<int>(command.summary.size()), command.summary.data());
    return out == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage(stderr);
    const std::string_view name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") return Usage(stdout);
    if (name == "--version") {
        std::printf("brindle %s\n", BRINDLE_VERSION);
        return 0;
    }
    // Views into argv, which outlives the command; an empty vector when only the command name was
    // given.
    const std::vector<std::string_view> arguments(argv + 2, argv + argc);
    for (const Command& command : commands)
        if (command.name == name) return command.run(arguments);
    // An unknown name is reported, then the command list follows on stderr and the exit status is
    // 2.
    std::fprintf(stderr, "brindle: unknown command '%s'\n", argv[1]);
    return Usage(stderr);
}
