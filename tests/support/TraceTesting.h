#pragma once
// Helpers of the tests of the tracing service and of `brindle trace`: a
// temporary folder, and a provider that records the service's control calls.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Codes.h"
#include "platform/Tracing.h"

namespace Brindle::Testing {

class TemporaryFolder {
public:
    TemporaryFolder() {
        char pattern[] = "/tmp/brindle-trace-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) ADD_FAILURE() << "cannot make a temporary folder";
        path = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string File(const std::string& name) const { return path + "/" + name; }

private:
    std::string path;
};

inline constexpr ULONG success = ERROR_SUCCESS;

class RecordingProvider {
public:
    struct Call {
        ULONG request;
        TRACEHANDLE logger;
        ULONG flags;  // as the service answers for the logger during the call
        std::uint8_t level;
    };

    RecordingProvider() {
        EXPECT_EQ(RegisterTraceGuidsW(&Callback, this, &controlGuid, 1, nullptr, nullptr, nullptr, &registration),
                  success);
    }
    ~RecordingProvider() {
        if (registration != 0) UnregisterTraceGuids(registration);
    }
    RecordingProvider(const RecordingProvider&) = delete;
    RecordingProvider& operator=(const RecordingProvider&) = delete;

    ULONG Unregister() { return UnregisterTraceGuids(std::exchange(registration, 0)); }

    std::vector<Call> Calls() {
        std::lock_guard lock(mutex);
        return calls;
    }
    // The logger of the latest enable call.
    TRACEHANDLE Logger() {
        std::lock_guard lock(mutex);
        for (auto call = calls.rbegin(); call != calls.rend(); ++call)
            if (call->request == WMI_ENABLE_EVENTS) return call->logger;
        return 0;
    }

private:
    static constexpr GUID controlGuid{0x6A1F0C55, 0x1D2B, 0x4C3E, {0x9F, 0x10, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}};

    // Calls back into the service, as a provider's callback does.
    static ULONG Callback(ULONG request, void* context, ULONG* bufferSize, void* buffer) {
        auto* self = static_cast<RecordingProvider*>(context);
        *bufferSize = 0;
        const TRACEHANDLE logger = GetTraceLoggerHandle(buffer);
        const Call call{request, logger, GetTraceEnableFlags(logger), GetTraceEnableLevel(logger)};
        std::lock_guard lock(self->mutex);
        self->calls.push_back(call);
        return ERROR_SUCCESS;
    }

    TRACEHANDLE registration = 0;
    std::mutex mutex;
    std::vector<Call> calls;
};

// The flags that the filter's trace layer sends with every message.
inline constexpr ULONG filterMessageFlags = 0x2B;

}  // namespace Brindle::Testing
