#pragma once
// The printers the Print Ticket API knows: the built-in photo printer and
// the printers configured under <config>/printers/NAME/ (capabilities.xml
// and ticket.xml), where <config> is BRINDLE_CONFIG_DIR or /etc/brindle. A
// configured printer of the built-in printer's name takes its place.
// Files are read under the calling thread's identity.

#include <string>
#include <vector>

#include "platform/Types.h"
#include "printticket/TicketEngine.h"

namespace Brindle::Runtime::PrintTicket {

inline constexpr const char* builtInPrinterName = "Brindle Photo";

struct PrinterFiles {
    std::string name;
    std::string capabilities;
    std::string defaultTicket;
    bool builtIn = false;
};

// HRESULT_FROM_WIN32(ERROR_INVALID_PRINTER_NAME) for a name that is no
// printer (including any name that is no plain folder name), the read
// failure's code for a configured printer whose files cannot be read.
[[nodiscard]] HRESULT FindPrinter(const std::string& name, PrinterFiles* printer);

// The folder that holds the configured printers.
std::string PrintersDirectory();

struct MediaSummary {
    std::string name;         // the option's name
    std::string displayName;  // empty when the printer gives none
    long long width = 0;      // microns
    long long height = 0;
    bool isDefault = false;
};

struct PrinterSummary {
    std::string name;
    bool builtIn = false;
    std::string error;  // why the printer cannot be used; then nothing else is set
    std::vector<MediaSummary> media;
    std::vector<std::string> orientations;
    std::vector<std::pair<long long, long long>> resolutions;  // (x, y) dots per inch
    bool hasCopies = false;
    PrintTicket::ParameterRange copies;
};

// The built-in printer first, then the configured printers by name.
std::vector<PrinterSummary> ListPrinters();

}  // namespace Brindle::Runtime::PrintTicket
