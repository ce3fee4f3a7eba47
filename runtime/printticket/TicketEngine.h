#pragma once
// The Print Ticket engine: a printer's capabilities with its default ticket,
// and the merge of a delta ticket over a base ticket, its scope filter and
// its validation against the capabilities.

#include <map>
#include <optional>
#include <string>

#include "com/Status.h"
#include "platform/PrintTicket.h"
#include "printticket/TicketDocument.h"

namespace Brindle::Runtime::PrintTicket {

// A numeric parameter's definition; absent bounds do not limit.
struct ParameterRange {
    std::optional<long long> minimum;
    std::optional<long long> maximum;
    std::optional<long long> defaultValue;
};

class Capabilities {
public:
    // Fails with E_PRINTCAPABILITIES_FORMAT or E_PRINTTICKET_FORMAT (for
    // the default ticket) and what is wrong.
    Status Load(const std::string& capabilities, const std::string& defaultTicket);

    const Element* Feature(const QName& name) const;
    const ParameterRange* Parameter(const QName& name) const;
    // The option of the capabilities that the default ticket chooses for a
    // feature, else the feature's first option; null for a feature without
    // options.
    const Element* DefaultOption(const QName& feature) const;
    const Document& Description() const { return capabilities; }
    const Document& DefaultTicket() const { return defaultTicket; }

private:
    Document capabilities;
    Document defaultTicket;
    std::map<std::pair<std::string, std::string>, ParameterRange> parameters;
    // Top-level features by name, as indexes into their document's children.
    std::map<std::pair<std::string, std::string>, std::size_t> features;
    std::map<std::pair<std::string, std::string>, std::size_t> defaultFeatures;
};

// The capabilities option that a ticket's option stands for: by name, or
// for an option without a name, the one whose scored properties agree with
// all of the ticket option's values.
const Element* MatchOption(const Element& capabilityFeature, const Element& ticketOption);

// A decimal number with an optional sign and surrounding blanks, a fraction
// rounded to the nearest integer (halves away from zero); magnitudes past
// the range saturate. Exponents, grouping and hexadecimal are no numbers.
std::optional<long long> ParseInteger(const std::string& text);

struct MergeResult {
    Status status;  // S_PT_NO_CONFLICT, S_PT_CONFLICT_RESOLVED, or a format error and what is wrong
    std::string ticket;
};

MergeResult MergeAndValidate(const Capabilities& capabilities, const std::string& baseTicket,
                             const std::string& deltaTicket, EPrintTicketScope scope);

}  // namespace Brindle::Runtime::PrintTicket
