/*
 * Runs Ghostscript quietly in batch and safer mode, with the device arguments, then the output
 * file, and the PostScript input last. Exit status 0 gives the empty text; any other status gives
 * "gs failed: " followed by the program's output and error text.
 */
#include "support/Ghostscript.h"

#include "support/RunProgram.h"

namespace Brindle::Testing {

std::string DrawWithGhostscript(const std::string& postscript, const std::vector<std::string>& device,
                                const std::string& output) {
    std::vector<std::string> arguments = {"/usr/bin/gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER"};
    arguments.insert(arguments.end(), device.begin(), device.end());
    arguments.push_back("-sOutputFile=" + output);
    arguments.push_back(postscript);
    const ProgramResult drawn = RunProgram(arguments);
    return drawn.exitStatus == 0 ? std::string() : "gs failed: " + drawn.output + drawn.error;
}

}  // namespace Brindle::Testing
