#pragma once
// A private cupsd for tests: started as a child in a temporary folder with
// its own configuration, spool, logs and a local socket, with the Brindle
// filter staged by scripts/install.sh beside links to the system's
// backends and filters. Nothing system-wide is read for configuration or
// written; the server stops when the object goes, and also when the test
// process dies without running its destructors.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/RunProgram.h"
#include "support/ScopedEnvironment.h"

namespace Brindle::Testing {

struct JobState {
    std::string state;    // the IPP keyword: completed, aborted, canceled, processing-stopped, ...
    std::string reasons;  // job-state-reasons, comma-separated
    int impressions = -1;
};

class CupsServer {
public:
    CupsServer() = default;
    ~CupsServer();
    CupsServer(const CupsServer&) = delete;
    CupsServer& operator=(const CupsServer&) = delete;

    // Empty on success, else what went wrong.
    std::string Start();
    void Stop();

    // Runs a CUPS client program against this server.
    ProgramResult Client(const std::vector<std::string>& arguments) const;
    // A queue of the Brindle photo PPD that writes each job into Output().
    std::string AddQueue(const std::string& name);
    std::string Output(const std::string& queue) const;
    // Submits a file with lp, or `input` on lp's standard input when the
    // file is empty; gives the job ID, or 0 with the reason.
    int Submit(const std::string& queue, const std::string& file, const std::vector<std::string>& options,
               std::string* reason, const std::string& input = {});
    JobState State(int job) const;
    // Waits until the job has left the pending and processing states.
    JobState WaitForEnd(int job, int seconds = 180) const;
    // Waits for a state for which `done` holds.
    template <class Done>
    JobState WaitFor(int job, Done done, int seconds) const;
    std::string ErrorLog() const;
    // The log's end, for a failure's message.
    std::string LogTail() const;
    const std::string& Folder() const { return folder; }

private:
    std::string folder;
    std::string socket;
    int pid = -1;
    ScopedEnvironment environment;  // CUPS_SERVER, for the clients
};

template <class Done>
JobState CupsServer::WaitFor(int job, Done done, int seconds) const {
    JobState state;
    for (int tick = 0; tick < seconds * 10; ++tick) {
        state = State(job);
        if (done(state)) return state;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return state;
}

}  // namespace Brindle::Testing
