#pragma once
// Records what the process traces between construction and Stop(), through
// a real logger session on a temporary file.

#include <string>
#include <vector>

#include "runtime/tracing/TraceFile.h"

namespace Brindle::Testing {

class TraceCapture {
public:
    explicit TraceCapture(ULONG flags = 1, std::uint8_t level = 0);
    ~TraceCapture();
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    // Ends the session and returns every record written during it.
    std::vector<Tracing::TraceRecord> Stop();

    // The numbers of the records sent under one message GUID, in order.
    static std::vector<int> Numbers(const std::vector<Tracing::TraceRecord>& records, const GUID& messageGuid);
    // The first record of that event; fails the test when there is none.
    static const Tracing::TraceRecord* Find(const std::vector<Tracing::TraceRecord>& records, const GUID& messageGuid,
                                            int number);

private:
    std::string path;
    bool running = false;
};

}  // namespace Brindle::Testing
