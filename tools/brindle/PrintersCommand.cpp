// brindle printers: the printers the Print Ticket API knows, with what each
// offers.

#include <cstdio>
#include <string>

#include "Commands.h"
#include "runtime/printticket/PrinterStore.h"

namespace Brindle::Cli {
namespace {

using Runtime::PrintTicket::PrinterSummary;

// Gives an optional bound as its number, or as the given word when the printer states none, so an
// open range reads "any" and a missing default reads "none".
std::string Bound(const std::optional<long long>& value, const char* absent) {
    return value ? std::to_string(*value) : std::string(absent);
}

// Prints one printer as an indented block. A printer with an error gets only the reason it is
// unusable, with no media or other lines.
void Print(const PrinterSummary& printer) {
    std::printf("%s%s\n", printer.name.c_str(), printer.builtIn ? " (built in)" : "");
    if (!printer.error.empty()) {
        std::printf("  unusable: %s\n", printer.error.c_str());
        return;
    }
    std::printf("  media:\n");
    for (const auto& medium : printer.media)
        std::printf("    %-22s %-12s %lld x %lld microns%s\n", medium.name.c_str(), medium.displayName.c_str(),
                    medium.width, medium.height, medium.isDefault ? " (default)" : "");
    // Puts ", " only before the second and later items; an empty list prints "none".
    std::string orientations;
    for (const std::string& orientation : printer.orientations)
        orientations += (orientations.empty() ? "" : ", ") + orientation;
    std::printf("  orientations: %s\n", orientations.empty() ? "none" : orientations.c_str());
    std::string resolutions;
    // For example, the pair 300, 600 prints as "300 x 600 dpi".
    for (const auto& [x, y] : printer.resolutions)
        resolutions += (resolutions.empty() ? "" : ", ") + std::to_string(x) + " x " + std::to_string(y) + " dpi";
    std::printf("  resolutions: %s\n", resolutions.empty() ? "none" : resolutions.c_str());
    if (printer.hasCopies) {
        std::printf("  copies: %s to %s (default %s)\n", Bound(printer.copies.minimum, "any").c_str(),
                    Bound(printer.copies.maximum, "any").c_str(), Bound(printer.copies.defaultValue, "none").c_str());
    } else {
        std::printf("  copies: not described\n");
    }
}

}  // namespace

// Any argument is a misuse and returns 2; otherwise lists every printer and returns 0.
int RunPrintersCommand(Arguments arguments) {
    if (!arguments.empty()) {
        std::fprintf(stderr, "usage: brindle printers\n");
        return 2;
    }
    const auto printers = Runtime::PrintTicket::ListPrinters();
    bool first = true;
    for (const PrinterSummary& printer : printers) {
        // Blank lines go only between printers.
        if (!first) std::printf("\n");
        first = false;
        Print(printer);
    }
    return 0;
}

}  // namespace Brindle::Cli
