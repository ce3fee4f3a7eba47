#pragma once
// The CUPS filter as a service, for the printer application: one process
// that prints job after job, each exactly as `brindle-cups` prints a job
// alone, without paying for a process (loading and linking the libraries,
// starting the runtime, a heap that has to be mapped afresh) every time.
//
// A job is one message on a SOCK_SEQPACKET socket: its filter arguments and
// environment as strings, with three descriptors that become the job's
// standard input (the document), output (the printer's stream) and error
// (its messages). The service closes both of the job's outputs when it is
// done with the job, then answers with the job's exit status. A socket that
// closes without an answer means the service ended during the job.

#include <optional>
#include <string>
#include <vector>

namespace Brindle::Cli::Cups {

struct ServiceJob {
    // As CUPS gives a filter, after the program's name: job-id, user,
    // title, copies, options.
    std::vector<std::string> arguments;
    std::string contentType;  // CONTENT_TYPE
    std::string printer;      // PRINTER
};

// Sends a job with its document, stream and messages descriptors; false,
// with errno set, when the service cannot take it (EPIPE: it has ended).
bool SendServiceJob(int socket, const ServiceJob& job, int document, int stream, int messages);

// Waits for the answer to the job sent last: its exit status, or nothing
// when the service ended first.
std::optional<int> ReceiveServiceStatus(int socket);

// The service's side: takes jobs from `socket` until it closes; the
// process's exit status.
int ServeFilterJobs(int socket);

}  // namespace Brindle::Cli::Cups
