#pragma once
// The print pipeline as Brindle provides it: a job's XPS package opened from
// a file or from standard input, and the objects that a pipeline manager
// hands a filter (communicator with reader and writer, property bag).
//
//     std::unique_ptr<XpsJob> job;
//     const Status opened = XpsJob::Open("job.xps", &job);
//     ComPtr<IPrintWriteStream> output;
//     CreateOutputStream(descriptor, &output);
//     ComPtr<IInterFilterCommunicator> communicator;
//     job->CreateCommunicator(output.Get(), &communicator);
//
// A package that cannot be served ends the job with the original platform's
// status for packages or XPS documents where one fits (PackageErrors.h),
// E_INVALIDARG otherwise; Failure() gives it with what was wrong.

#include <cstdint>
#include <memory>
#include <string>

#include "com/Status.h"
#include "platform/ComPtr.h"
#include "platform/Pipeline.h"
#include "platform/Security.h"

namespace Brindle::Runtime::Pipeline {

class Package;

// The largest job accepted, in bytes: a file job larger than this is
// refused before it is read, and a job from standard input or a pipe is
// refused once its copy passes it. BRINDLE_JOB_LIMIT_MB (MiB) sets it;
// 4096 MiB when unset.
inline constexpr const char* jobSizeVariable = "BRINDLE_JOB_LIMIT_MB";
inline constexpr std::uint64_t defaultJobSizeMiB = 4096;
std::uint64_t JobSizeLimit();

class XpsJob {
public:
    // "-" reads standard input. A job that is not a seekable file is first
    // copied to an unnamed temporary file, since a ZIP archive is read from
    // its end. Either is refused beyond JobSizeLimit().
    static Status Open(const std::string& path, std::unique_ptr<XpsJob>* job);
    ~XpsJob();
    XpsJob(const XpsJob&) = delete;
    XpsJob& operator=(const XpsJob&) = delete;

    // A reader that serves the job from its first part.
    [[nodiscard]] HRESULT CreateDocumentProvider(IXpsDocumentProvider** provider) const;
    // A communicator whose reader is a new document provider and whose
    // writer is `writer`.
    [[nodiscard]] HRESULT CreateCommunicator(IPrintWriteStream* writer, IInterFilterCommunicator** communicator) const;

    // The first failure met while serving the job, with its reason; a
    // success when none.
    Status Failure() const;

private:
    explicit XpsJob(std::shared_ptr<Package> package) : package(std::move(package)) {}
    std::shared_ptr<Package> package;
};

// What became of a job's output stream.
struct IOutputState : IUnknown {
    virtual BOOL IsClosed() = 0;
    virtual ULONG64 BytesWritten() = 0;

protected:
    ~IOutputState() = default;
};
inline constexpr IID IID_IOutputState{0x6B1D3C70, 0x2E5A, 0x4B8F, {0x9C, 0x41, 0x0A, 0x7E, 0x5D, 0x2F, 0x8B, 0x13}};

// The most a job may write, in bytes: a write that would take the output
// past it writes nothing and fails with HRESULT_FROM_WIN32(
// ERROR_FILE_TOO_LARGE), so that a job of a few kilobytes that names one
// page a hundred thousand times cannot fill the disk it is written to.
// BRINDLE_OUTPUT_LIMIT_MB (MiB) sets it; 2048 MiB when unset, about eighty
// times the largest job of the corpus (docs/limits.md).
inline constexpr const char* outputLimitVariable = "BRINDLE_OUTPUT_LIMIT_MB";
inline constexpr std::uint64_t defaultOutputLimitMiB = 2048;
std::uint64_t OutputLimit();

// A write stream that appends to the descriptor, which stays open and the
// caller's, up to OutputLimit() bytes. The stream also answers IOutputState.
[[nodiscard]] HRESULT CreateOutputStream(int descriptor, IPrintWriteStream** stream);

struct JobProperties {
    std::string printerName;  // empty: the built-in printer
    std::string ticketFile;   // empty: the printer's default ticket
    HANDLE userToken = nullptr;
};

// The job's property bag: "MS_IXpsRasterizationFactory", "PerUserPrintTicket"
// (the ticket file's bytes, else the printer's default ticket),
// "PrinterName" and "UserSecurityToken" (the token as a 32-bit value). Fails,
// with the reason, for a printer that is not known or a ticket file that
// cannot be read.
Status CreatePropertyBag(const JobProperties& properties, IPrintPipelinePropertyBag** bag);

}  // namespace Brindle::Runtime::Pipeline

template <>
struct InterfaceId<Brindle::Runtime::Pipeline::IOutputState> {
    static constexpr const IID& value = Brindle::Runtime::Pipeline::IID_IOutputState;
};
