/*
 * Opens a print job and serves it to a filter. Open takes a path, or "-" for standard input, and
 * refuses folders and oversized files. Spool copies any input that is not a regular file into an
 * unlinked temporary file, and the resulting descriptor goes to Package::Open. The XpsJob shares
 * that package with every document provider it creates, and CreateCommunicator pairs a fresh
 * provider with the caller's writer.
 */
#include "pipeline/XpsJob.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "com/RuntimeObject.h"
#include "pipeline/DocumentProvider.h"
#include "pipeline/Package.h"

namespace Brindle::Runtime::Pipeline {
namespace {

// Maps an errno from opening the job to a status: missing paths give ERROR_FILE_NOT_FOUND,
// permission errors give E_ACCESSDENIED, and anything else gives STG_E_READFAULT.
HRESULT OpenFailure(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    case EACCES:
    case EPERM:
        return E_ACCESSDENIED;
    default:
        return STG_E_READFAULT;
    }
}

std::string TooLarge(std::uint64_t limit) {
    // The limit is shown in MiB; the default 4294967296 bytes shifted right by 20 gives 4096.
    return "the job is larger than the " + std::to_string(limit >> 20) + " MiB a job may have (" +
           std::string(jobSizeVariable) + ")";
}

// Copies what the descriptor gives into an unnamed temporary file and
// gives that file's descriptor. Stops, refusing the job, once the copy would
// pass `limit` bytes, so that an endless input cannot fill the folder.
Status Spool(int source, std::uint64_t limit, int* spooled) {
    const char* folder = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp, and mkostemp fills in the X's.
    std::string pattern = std::string(folder && *folder ? folder : "/tmp") + "/brindle-job-XXXXXX";
    const int file = mkostemp(pattern.data(), O_CLOEXEC);
    if (file < 0) {
        return Status(STG_E_READFAULT, "cannot make a temporary file for the job in " +
                                           pattern.substr(0, pattern.rfind('/')) + ": " + std::strerror(errno));
    }
    // Unlinked at once, so the copy has no name and vanishes when its descriptor closes.
    unlink(pattern.c_str());
    char buffer[65536];
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t got = read(source, buffer, sizeof buffer);
        if (got == 0) break;
        // The running total is checked before writing, so nothing past the limit is kept. With a 1
        // MiB limit, sixteen full 64 KiB reads reach exactly the limit and pass, and a seventeenth
        // refuses the job.
        if (got > 0 && (total += static_cast<std::uint64_t>(got)) > limit) {
            close(file);
            return Status(E_INVALIDARG, TooLarge(limit));
        }
        if (got < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            close(file);
            return Status(STG_E_READFAULT, std::string("cannot read the job: ") + std::strerror(error));
        }
        // Loops over short writes and retries on EINTR; a zero or failing write ends the copy.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(file, buffer + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                const int error = errno;
                close(file);
                return Status(STG_E_READFAULT, std::string("cannot keep a copy of the job: ") + std::strerror(error));
            }
            done += put;
        }
    }
    *spooled = file;
    return S_OK;
}

// Hands out the same reader and writer on every request, each time with a new reference for the
// caller.
class Communicator final : public RuntimeObject<IInterFilterCommunicator> {
public:
    Communicator(ComPtr<IXpsDocumentProvider> reader, ComPtr<IPrintWriteStream> writer)
        : reader(std::move(reader)), writer(std::move(writer)) {}

    HRESULT RequestReader(void** object) override {
        if (!object) return E_POINTER;
        *object = ComPtr<IXpsDocumentProvider>(reader).Detach();
        return S_OK;
    }
    HRESULT RequestWriter(void** object) override {
        if (!object) return E_POINTER;
        *object = ComPtr<IPrintWriteStream>(writer).Detach();
        return S_OK;
    }

private:
    ComPtr<IXpsDocumentProvider> reader;
    ComPtr<IPrintWriteStream> writer;
};

}  // namespace

std::uint64_t JobSizeLimit() {
    std::uint64_t mebibytes = defaultJobSizeMiB;
    if (const char* value = std::getenv(jobSizeVariable); value && *value) {
        char* end = nullptr;
        // The leading '-' check matters because strtoull accepts a sign and would wrap "-5" to a
        // huge value. "512" gives 512 << 20 = 536870912 bytes, while "12abc" or "0" keep the
        // default.
        const unsigned long long parsed = std::strtoull(value, &end, 10);
        // Not a whole number of at least 1: the default. A huge one is
        // capped well below where the byte count would overflow.
        if (end && *end == '\0' && value[0] != '-' && parsed > 0)
            mebibytes = std::min<unsigned long long>(parsed, 1ull << 30);
    }
    return mebibytes << 20;
}

Status XpsJob::Open(const std::string& path, std::unique_ptr<XpsJob>* job) {
    if (!job) return E_POINTER;
    job->reset();

    int descriptor = -1;
    if (path == "-") {
        // Standard input is duplicated close-on-exec, so closing the job's descriptor later leaves
        // standard input open.
        descriptor = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    } else {
        descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (descriptor < 0) {
        const int error = errno;
        return Status(OpenFailure(error), "cannot open the job " +
                                              (path == "-" ? std::string("from standard input") : path) + ": " +
                                              std::strerror(error));
    }
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || S_ISDIR(status.st_mode)) {
        close(descriptor);
        return Status(E_INVALIDARG, "the job " + path + " is a folder, not a file");
    }
    const std::uint64_t limit = JobSizeLimit();
    // A regular file's size is known up front; other inputs are checked while Spool copies them.
    if (S_ISREG(status.st_mode) && static_cast<std::uint64_t>(status.st_size) > limit) {
        close(descriptor);
        return Status(E_INVALIDARG, TooLarge(limit));
    }
    if (!S_ISREG(status.st_mode)) {
        int spooled = -1;
        const Status copied = Spool(descriptor, limit, &spooled);
        // The original descriptor is closed whether or not the copy succeeded; from here on, the
        // job reads the spooled copy.
        close(descriptor);
        if (copied.Failed()) return copied;
        descriptor = spooled;
    }

    std::shared_ptr<Package> package;
    BRINDLE_RETURN_IF_FAILED(Package::Open(descriptor, &package));
    // A nothrow new turns an allocation failure into a null job and E_OUTOFMEMORY instead of an
    // exception.
    job->reset(new (std::nothrow) XpsJob(std::move(package)));
    return *job ? S_OK : Status(E_OUTOFMEMORY, "out of memory");
}

XpsJob::~XpsJob() = default;

HRESULT XpsJob::CreateDocumentProvider(IXpsDocumentProvider** provider) const {
    return Pipeline::CreateDocumentProvider(package, provider);
}

HRESULT XpsJob::CreateCommunicator(IPrintWriteStream* writer, IInterFilterCommunicator** communicator) const {
    if (!communicator) return E_POINTER;
    *communicator = nullptr;
    ComPtr<IXpsDocumentProvider> reader;
    // Each communicator gets its own new document provider over the shared package.
    if (const HRESULT status = CreateDocumentProvider(&reader); FAILED(status)) return status;
    *communicator = MakeRuntimeObject<Communicator>(std::move(reader), ComPtr<IPrintWriteStream>(writer)).Detach();
    return *communicator ? S_OK : E_OUTOFMEMORY;
}

Status XpsJob::Failure() const { return package->Failure(); }

}  // namespace Brindle::Runtime::Pipeline
