#pragma once
// One job through the filter module, as `brindle print` runs it and as the
// print-server filter runs it: the job, where the output goes, the printer,
// ticket and user, and how the run speaks to whoever started it.

#include <functional>
#include <string>

#include "FilterModule.h"

namespace Brindle::Cli {

struct PrintOptions {
    std::string job = "-";     // a file, or "-" for standard input
    std::string output = "-";  // a file, or "-" for standard output
    std::string printer;       // empty: the built-in printer
    std::string ticket;        // a ticket file; empty: the printer's default ticket
    std::string user;          // empty: the user running the command
    std::string trace;
    std::string module = FilterModule::DefaultPath();
    // Starts the lines that say why a job failed, and the line of a
    // cancelled job.
    const char* failurePrefix = "brindle: ";
    const char* cancelPrefix = "brindle: ";
    // The caller holds the output and sends it on only once the job has
    // printed whole: a cancelled job's line says that nothing was sent.
    bool outputHeld = false;
    // Follows the status of a failed job.
    const char* failureHint = " (run with --trace FILE, then brindle trace FILE, to see each step)";
    // Called with the page's number once each page has gone to the output,
    // on the pipeline thread for all but the last.
    std::function<void(unsigned page)> pageDone;
    // Called, from another thread, when a stop signal ends the process
    // before the filter has started: removes what the caller made for the
    // job. The process then exits with 128 + the signal.
    std::function<void()> earlyStop;
};

// Runs the job with SIGINT and SIGTERM as its stop request (from the
// command's start: see earlyStop). Returns 0 on
// success, 1 for a failed job, 2 for a use that cannot work, 128 + the
// signal for a stopped job.
int RunPrint(const PrintOptions& options);

}  // namespace Brindle::Cli
