#pragma once
// The print-server side of the host: the job's options as a delta print
// ticket, and the filter program CUPS runs.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/printticket/TicketDocument.h"

namespace Brindle::Cli::Cups {

using OptionList = std::vector<std::pair<std::string, std::string>>;

// CUPS's option text: name=value pairs separated by spaces, values quoted
// with ' or " or escaped with \; a bare name is a boolean set to "true", and
// "noNAME" sets NAME to "false".
OptionList ParseOptions(const std::string& text);

// The namespace of the photo printer's own settings, "brd" in its tickets.
inline constexpr const char* photoPrinterUri = "urn:brindle:printers:photo";

// What the options ask of the ticket, and what could not be understood.
struct TicketRequest {
    // A job-scope print ticket; none when nothing is asked.
    std::optional<Runtime::PrintTicket::Document> delta;
    std::string mediaAsked;     // the medium's text as given, e.g. na_5x7_5x7in
    int copies = 0;             // 0: not asked
    std::vector<std::string> notes;  // one line each, without a prefix
};
TicketRequest MakeTicketRequest(const OptionList& options, const std::string& copiesArgument);

// What a ticket sets: the option it chooses for a feature (empty when it
// has no such feature or names no option), and a parameter's value (empty
// when it has no such parameter).
Runtime::PrintTicket::QName ChosenOption(const Runtime::PrintTicket::Document& ticket,
                                         const Runtime::PrintTicket::QName& feature);
std::string ParameterValue(const Runtime::PrintTicket::Document& ticket, const Runtime::PrintTicket::QName& parameter);

// The filter: argv as CUPS gives it (printer, job-id, user, title, copies,
// options and an optional file). Returns the process's exit status.
int RunFilter(int argc, char** argv);

}  // namespace Brindle::Cli::Cups
