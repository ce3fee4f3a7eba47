// The tracing service: registration, sessions enabling and disabling
// providers, and messages written to the session's file.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "support/TraceTesting.h"
#include "runtime/tracing/TraceFile.h"
#include "runtime/tracing/TraceSession.h"

namespace Brindle::Testing {
namespace {

using Tracing::StartSession;
using Tracing::StopSession;
using Tracing::TraceFileReader;
using Tracing::TraceRecord;

constexpr GUID messageGuid{0x0B5E1C2D, 0x3E4F, 0x4A5B, {0x8C, 0x9D, 0xAE, 0xBF, 0xC0, 0xD1, 0xE2, 0xF3}};

// An open failure or a read error fails the calling test through EXPECT, and the records read so
// far are still returned.
std::vector<TraceRecord> ReadAll(const std::string& path) {
    TraceFileReader reader;
    EXPECT_TRUE(reader.Open(path)) << reader.Error();
    std::vector<TraceRecord> records;
    TraceRecord record;
    while (reader.Next(record)) records.push_back(record);
    EXPECT_EQ(reader.Error(), "");
    return records;
}

TEST(TracingService, SessionEnablesProvidersRegisteredBeforeAndDuringItWithItsFlagsAndLevel) {
    TemporaryFolder folder;
    struct Case {
        ULONG flags;
        std::uint8_t level;
        bool defaults;
    };
    TRACEHANDLE previousLogger = 0;
    // The first case checks that the one-argument StartSession gives flags 1 and level 0. The
    // second passes flags with the top bit set and the highest level, 255.
    for (const Case& c : {Case{1, 0, true}, Case{0x80000005, 255, false}}) {
        // early registers before the session and late after it starts, and both must be enabled.
        // Both are destroyed at the end of each iteration.
        RecordingProvider early;
        const std::string path = folder.File("trace");
        ASSERT_FALSE((c.defaults ? StartSession(path) : StartSession(path, c.flags, c.level)).Failed());
        RecordingProvider late;
        const TRACEHANDLE logger = early.Logger();
        StopSession();

        EXPECT_NE(logger, 0u);
        // Each session hands out a new handle, so a handle from the previous session cannot be
        // mistaken for the current one.
        EXPECT_NE(logger, previousLogger);
        for (RecordingProvider* provider : {&early, &late}) {
            const auto calls = provider->Calls();
            // Exactly two calls, enable then disable, both with the session's logger; flags and
            // level come only with the enable.
            ASSERT_EQ(calls.size(), 2u);
            EXPECT_EQ(calls[0].request, WMI_ENABLE_EVENTS);
            EXPECT_EQ(calls[0].logger, logger);
            EXPECT_EQ(calls[0].flags, c.flags);
            EXPECT_EQ(calls[0].level, c.level);
            EXPECT_EQ(calls[1].request, WMI_DISABLE_EVENTS);
            EXPECT_EQ(calls[1].logger, logger);
        }
        // An ended session's handle carries no enable state.
        EXPECT_EQ(GetTraceEnableFlags(logger), 0u);
        EXPECT_EQ(GetTraceEnableLevel(logger), 0u);
        previousLogger = logger;
    }
}

TEST(TracingService, UnregisteredProviderIsNeverCalledAgain) {
    TemporaryFolder folder;
    RecordingProvider provider;
    // After unregistering, a whole session start and stop must reach the provider not at all.
    EXPECT_EQ(provider.Unregister(), success);
    ASSERT_FALSE(StartSession(folder.File("trace")).Failed());
    StopSession();
    EXPECT_TRUE(provider.Calls().empty());
    // A handle that no registration returned is refused.
    EXPECT_EQ(UnregisterTraceGuids(0x1234), static_cast<ULONG>(ERROR_INVALID_PARAMETER));

    // Sessions start and stop on another thread while providers come and go:
    // once UnregisterTraceGuids has returned, no call of that provider runs.
    struct Watched {
        std::atomic<bool> unregistered{false};
        std::atomic<bool> calledAfter{false};
        // The callback checks the flag before and after a 200 µs sleep. A call that starts, or is
        // still running, after UnregisterTraceGuids returned sets calledAfter.
        static ULONG Callback(ULONG, void* context, ULONG* bufferSize, void*) {
            auto* self = static_cast<Watched*>(context);
            *bufferSize = 0;
            if (self->unregistered) self->calledAfter = true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (self->unregistered) self->calledAfter = true;
            return ERROR_SUCCESS;
        }
    };
    std::atomic<bool> done{false};
    // Starts and stops sessions in a tight loop for as long as the main loop runs; StopSession
    // follows only a start that succeeded.
    std::thread sessions([&] {
        while (!done) {
            if (!StartSession(folder.File("busy")).Failed()) StopSession();
        }
    });
    constexpr GUID controlGuid{0x1C2D3E4F, 0x5A6B, 0x4C7D, {0x8E, 0x9F, 0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5}};
    for (int i = 0; i < 200; ++i) {
        // watched lives only for this iteration, so a callback arriving after unregistration would
        // touch an object that no longer exists.
        Watched watched;
        TRACEHANDLE registration = 0;
        ASSERT_EQ(RegisterTraceGuidsW(&Watched::Callback, &watched, &controlGuid, 1, nullptr, nullptr, nullptr,
                                      &registration),
                  success);
        // 100 + (i % 7) * 50 ranges over 100 to 400 µs (i = 9 gives 200), so unregistration lands
        // at varied points of the session cycle.
        std::this_thread::sleep_for(std::chrono::microseconds(100 + i % 7 * 50));
        ASSERT_EQ(UnregisterTraceGuids(registration), success);
        watched.unregistered = true;
        // 300 µs exceeds the callback's 200 µs sleep, so a call still in progress would have set
        // calledAfter by now.
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        EXPECT_FALSE(watched.calledAfter) << "iteration " << i;
    }
    done = true;
    sessions.join();
}

TEST(TracingService, MessageWithAnUnknownHandleIsRefusedAndWritesNothing) {
    TemporaryFolder folder;
    RecordingProvider provider;
    const std::uint32_t value = 42;
    const auto send = [&](TRACEHANDLE logger) {
        return TraceMessage(logger, filterMessageFlags, &messageGuid, 10, &value, sizeof value, nullptr);
    };
    const auto invalidHandle = static_cast<ULONG>(ERROR_INVALID_HANDLE);

    // A handle given while no session is running.
    EXPECT_EQ(send(0x5452000000000001u), invalidHandle);  // no session at all
    ASSERT_FALSE(StartSession(folder.File("first")).Failed());
    const TRACEHANDLE stale = provider.Logger();
    StopSession();
    ASSERT_FALSE(StartSession(folder.File("second")).Failed());
    // The first session's handle is refused even while another session runs.
    EXPECT_EQ(send(stale), invalidHandle);
    EXPECT_EQ(send(0), invalidHandle);
    // Only the exact current handle is accepted; its neighbour value is not.
    EXPECT_EQ(send(provider.Logger() + 1), invalidHandle);
    StopSession();
    // None of the refused messages reached the second session's file.
    EXPECT_TRUE(ReadAll(folder.File("second")).empty());
}

TEST(TracingService, RecordsOfConcurrentThreadsStayWholeAndAreNumberedOnce) {
    TemporaryFolder folder;
    RecordingProvider provider;
    ASSERT_FALSE(StartSession(folder.File("trace")).Failed());
    const TRACEHANDLE logger = provider.Logger();
    // 8 × 500 = 4000 records are expected in the file.
    constexpr int threadCount = 8;
    constexpr int messagesPerThread = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < messagesPerThread; ++i) {
                // Every byte of a message says which thread sent it.
                const std::vector<std::uint8_t> payload(3 + (i * 37) % 700, static_cast<std::uint8_t>(t));
                EXPECT_EQ(TraceMessage(logger, filterMessageFlags, &messageGuid, static_cast<USHORT>(t),
                                       payload.data(), payload.size(), payload.data(), std::size_t{3}, nullptr),
                          success);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    StopSession();

    const auto records = ReadAll(folder.File("trace"));
    ASSERT_EQ(records.size(), std::size_t{threadCount * messagesPerThread});
    std::map<std::uint16_t, int> perThread;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const TraceRecord& record = records[i];
        // Sequence numbers equal file positions, so numbering and writing happen as one step
        // across threads.
        EXPECT_EQ(record.sequence, i + 1);  // in file order, each number once
        ASSERT_EQ(record.arguments.size(), 2u);
        for (const auto& argument : record.arguments)
            for (const std::uint8_t byte : argument) ASSERT_EQ(byte, record.messageNumber);
        ++perThread[record.messageNumber];
    }
    for (int t = 0; t < threadCount; ++t) EXPECT_EQ(perThread[static_cast<std::uint16_t>(t)], messagesPerThread);
}

TEST(TracingService, SessionFileIsPrivateAndRefusedWhereItCannotBeSafelyWritten) {
    TemporaryFolder folder;
    const std::string created = folder.File("created");
    ASSERT_FALSE(StartSession(created).Failed());
    // A second start while one session runs is refused with ERROR_ALREADY_EXISTS and leaves the
    // first running.
    const Runtime::Status second = StartSession(folder.File("another"));
    EXPECT_EQ(second.Code(), HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS));
    EXPECT_NE(second.Reason().find("running already"), std::string::npos) << second.Reason();
    StopSession();
    struct stat status {};
    ASSERT_EQ(::stat(created.c_str(), &status), 0);
    // The created trace file is readable and writable by its owner alone.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    const std::string document = folder.File("document.txt");
    std::ofstream(document) << "precious";
    // Group and other read bits are set so that the end of the test can see they were left alone.
    ASSERT_EQ(::chmod(document.c_str(), 0644), 0);
    const std::string link = folder.File("link");
    ASSERT_EQ(::symlink(created.c_str(), link.c_str()), 0);
    const struct {
        std::string path;
        const char* reason;
    } refusals[] = {
        {link, "symbolic link"},
        {document, "not a trace file"},
        {folder.File("missing/trace"), "cannot open"},
        {folder.File(""), "cannot open"},  // the folder itself
    };
    // Each refusal covers a different path: a symbolic link to a trace file, an existing non-trace
    // file, a path in a missing folder, and the folder itself. Each must fail with its reason and
    // leave no session active.
    for (const auto& refusal : refusals) {
        const Runtime::Status refused = StartSession(refusal.path);
        EXPECT_TRUE(refused.Failed()) << refusal.path;
        EXPECT_NE(refused.Reason().find(refusal.reason), std::string::npos) << refusal.path << ": " << refused.Reason();
        EXPECT_FALSE(Tracing::SessionActive());
    }
    std::ifstream kept(document);
    // The refused document keeps its contents.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "precious");
    struct stat documentStatus {};
    ASSERT_EQ(::stat(document.c_str(), &documentStatus), 0);
    EXPECT_NE(documentStatus.st_mode & 077, 0u) << "a refused file keeps its mode";
}

}  // namespace
}  // namespace Brindle::Testing
