// The writer of a job: bytes appended to a descriptor in call order.

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "com/RuntimeObject.h"
#include "com/Status.h"
#include "pipeline/XpsJob.h"

namespace Brindle::Runtime::Pipeline {
namespace {

class OutputStream final : public RuntimeObject<IPrintWriteStream, IOutputState> {
public:
    explicit OutputStream(int descriptor) : descriptor(descriptor) {}

    HRESULT WriteBytes(const void* buffer, ULONG count, ULONG* written) override {
        if (written) *written = 0;
        if (!buffer && count > 0) return E_POINTER;
        if (closed) return E_UNEXPECTED;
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
    std::atomic<bool> closed{false};
    std::atomic<ULONG64> total{0};
};

}  // namespace

HRESULT CreateOutputStream(int descriptor, IPrintWriteStream** stream) {
    if (!stream) return E_POINTER;
    *stream = MakeRuntimeObject<OutputStream>(descriptor).Detach();
    return *stream ? S_OK : E_OUTOFMEMORY;
}

}  // namespace Brindle::Runtime::Pipeline
