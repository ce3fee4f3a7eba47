/*
 * Runs `brindle inspect` on an output stream and turns the printed report into counts and page
 * sizes. Only the exit status decides whether the stream is whole, and any count no line reports
 * stays -1.
 */
#include "support/StreamInspection.h"

#include "support/RunProgram.h"

namespace Brindle::Testing {

Inspection Inspect(const std::string& brindle, const std::string& output) {
    const ProgramResult result = RunProgram({brindle, "inspect", output});
    Inspection inspection;
    inspection.whole = result.exitStatus == 0;
    inspection.text = result.output + result.error;
    std::vector<std::string> match;
    for (const std::string& line : result.Lines()) {
        // For example, "2 pages, copy count 3 (header -1)" sets pages 2, copies 3 and headerCopies
        // -1. Each page line appends a size, in the order printed.
        if (SearchPattern(line, "^page [0-9]+: .* ([0-9]+) x ([0-9]+) pixels", &match))
            inspection.sizes.emplace_back(std::stoi(match[1]), std::stoi(match[2]));
        else if (SearchPattern(line, "^([0-9]+) pages?, copy count ([0-9]+) \\(header (-?[0-9]+)\\)", &match))
            inspection.pages = std::stoi(match[1]), inspection.copies = std::stoi(match[2]),
            inspection.headerCopies = std::stoi(match[3]);
        else if (SearchPattern(line, "^0 pages, copy count ([0-9]+)", &match))
            inspection.pages = 0, inspection.copies = std::stoi(match[1]);
    }
    return inspection;
}

}  // namespace Brindle::Testing
