#pragma once
// The print-server side of the host: the job's options as a delta print
// ticket, and the filter program CUPS runs.

#include <string>
#include <utility>
#include <vector>

namespace Brindle::Cli::Cups {

using OptionList = std::vector<std::pair<std::string, std::string>>;

// CUPS's option text: name=value pairs separated by spaces, values quoted
// with ' or " or escaped with \; a bare name is a boolean set to "true", and
// "noNAME" sets NAME to "false".
OptionList ParseOptions(const std::string& text);

// What the options ask of the ticket, and what could not be understood.
struct TicketRequest {
    std::string delta;          // a job-scope print ticket; empty when nothing is asked
    std::string mediaOption;    // the option name asked for, e.g. psk:NorthAmerica5x7
    std::string mediaAsked;     // the option's text as given, e.g. na_5x7_5x7in
    int copies = 0;             // 0: not asked
    std::vector<std::string> notes;  // one line each, without a prefix
};
TicketRequest MakeTicketRequest(const OptionList& options, const std::string& copiesArgument);

// The filter: argv as CUPS gives it (printer, job-id, user, title, copies,
// options and an optional file). Returns the process's exit status.
int RunFilter(int argc, char** argv);

}  // namespace Brindle::Cli::Cups
