/*
 * Starts a trace session into a file of its own, and on Stop ends it and reads every record back.
 * Static helpers pick records out by message GUID. The destructor ends a session that is still
 * running and always deletes the file.
 */
#include "support/TraceCapture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "runtime/tracing/TraceSession.h"

namespace Brindle::Testing {

TraceCapture::TraceCapture(ULONG flags, std::uint8_t level) {
    static std::atomic<int> serial{0};
    // The process id and a counter shared by all captures keep separate processes, and successive
    // captures in one process, from sharing a file. Any old file of that name is removed first.
    path = ::testing::TempDir() + "capture-" + std::to_string(getpid()) + "-" + std::to_string(++serial) + ".trace";
    std::remove(path.c_str());
    const Runtime::Status started = Tracing::StartSession(path, flags, level);
    running = !started.Failed();
    EXPECT_TRUE(running) << started.Reason();
}

TraceCapture::~TraceCapture() {
    if (running) Tracing::StopSession();
    std::remove(path.c_str());
}

std::vector<Tracing::TraceRecord> TraceCapture::Stop() {
    std::vector<Tracing::TraceRecord> records;
    // A failed start, or a second Stop, gives no records.
    if (!running) return records;
    Tracing::StopSession();
    running = false;
    Tracing::TraceFileReader reader;
    EXPECT_TRUE(reader.Open(path)) << reader.Error();
    for (Tracing::TraceRecord record; reader.Next(record);) records.push_back(std::move(record));
    // Reading must end without the reader reporting an error.
    EXPECT_EQ(reader.Error(), "");
    return records;
}

std::vector<int> TraceCapture::Numbers(const std::vector<Tracing::TraceRecord>& records, const GUID& messageGuid) {
    std::vector<int> numbers;
    for (const Tracing::TraceRecord& record : records)
        if (record.messageGuid == messageGuid) numbers.push_back(record.messageNumber);
    return numbers;
}

const Tracing::TraceRecord* TraceCapture::Find(const std::vector<Tracing::TraceRecord>& records,
                                               const GUID& messageGuid, int number) {
    for (const Tracing::TraceRecord& record : records)
        if (record.messageGuid == messageGuid && record.messageNumber == number) return &record;
    // This failure is non-fatal and the test goes on, so callers must check for null. A found
    // record points into `records`.
    ADD_FAILURE() << "no event " << number << " was traced";
    return nullptr;
}

}  // namespace Brindle::Testing
