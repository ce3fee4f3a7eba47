// The writer of a job: bytes appended to a descriptor in call order, up to
// the job's output limit.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "com/RuntimeObject.h"
#include "com/Status.h"
#include "pipeline/XpsJob.h"

namespace Brindle::Runtime::Pipeline {
namespace {

class OutputStream final : public RuntimeObject<IPrintWriteStream, IOutputState> {
public:
    OutputStream(int descriptor, std::uint64_t limit) : descriptor(descriptor), limit(limit) {}

    HRESULT WriteBytes(const void* buffer, ULONG count, ULONG* written) override {
        if (written) *written = 0;
        if (!buffer && count > 0) return E_POINTER;
        if (closed) return E_UNEXPECTED;
        // Refused whole: nothing of a write past the limit reaches the
        // descriptor, and the job fails before the disk fills.
        if (count > limit - std::min<std::uint64_t>(total, limit))
            return Status(HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE),
                          "the job's output would pass the " + std::to_string(limit >> 20) + " MiB it may have (" +
                              outputLimitVariable + "): " + std::to_string(total.load()) + " bytes written, " +
                              std::to_string(count) + " more to write")
                .Report();
        const auto* bytes = static_cast<const char*>(buffer);
        ULONG done = 0;
        while (done < count) {
            const ssize_t put = write(descriptor, bytes + done, count - done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                // write() gives 0 only for a count of 0, which never gets here.
                const int error = put == 0 ? EIO : errno;
                const bool full = error == ENOSPC || error == EDQUOT || error == EFBIG;
                return Status(full ? STG_E_MEDIUMFULL : STG_E_WRITEFAULT,
                              std::string("cannot write the output: ") + std::strerror(error))
                    .Report();
            }
            done += static_cast<ULONG>(put);
            total += static_cast<ULONG64>(put);
            if (written) *written = done;
        }
        return S_OK;
    }

    void Close() override { closed = true; }

    BOOL IsClosed() override { return closed ? TRUE : FALSE; }
    ULONG64 BytesWritten() override { return total; }

private:
    int descriptor;
    const std::uint64_t limit;
    std::atomic<bool> closed{false};
    std::atomic<ULONG64> total{0};
};

}  // namespace

std::uint64_t OutputLimit() {
    std::uint64_t mebibytes = defaultOutputLimitMiB;
    if (const char* value = std::getenv(outputLimitVariable); value && *value) {
        char* end = nullptr;
        const unsigned long long parsed = std::strtoull(value, &end, 10);
        // Not a whole number of at least 1: the default. A huge one is
        // capped well below where the byte count would overflow.
        if (end && *end == '\0' && value[0] != '-' && parsed > 0)
            mebibytes = std::min<unsigned long long>(parsed, 1ull << 30);
    }
    return mebibytes << 20;
}

HRESULT CreateOutputStream(int descriptor, IPrintWriteStream** stream) {
    if (!stream) return E_POINTER;
    *stream = MakeRuntimeObject<OutputStream>(descriptor, OutputLimit()).Detach();
    return *stream ? S_OK : E_OUTOFMEMORY;
}

}  // namespace Brindle::Runtime::Pipeline
