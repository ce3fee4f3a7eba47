// brindle print: runs a job through the filter module as the print
// pipeline manager does. It loads the module, creates a filter through the
// module's class factory, hands it the job's reader, writer and property
// bag, runs StartOperation on a pipeline thread while a thread of its own
// turns SIGINT and SIGTERM into ShutdownOperation (StopSignals), and
// unloads the module.
//
// An output that is a regular file, or absent, is written beside its name
// and renamed into place only when the filter has finished and closed it,
// so that a failed job never leaves a half-written file under that name;
// devices, FIFOs and standard output are written directly (Output).

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <climits>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "Commands.h"
#include "FilterModule.h"
#include "PrintJob.h"
#include "HostPipeline.h"
#include "StatusNames.h"
#include "platform/ComPtr.h"
#include "runtime/com/ErrorInfo.h"
#include "runtime/com/RuntimeObject.h"
#include "runtime/pipeline/XpsJob.h"
#include "runtime/security/TokenTable.h"
#include "runtime/tracing/TraceSession.h"
#include "runtime/com/StreamText.h"

namespace Brindle::Cli {
namespace {

using Runtime::Pipeline::XpsJob;

int PrintUsage() {
    std::fprintf(stderr,
                 "usage: brindle print [JOB.xps | -] [-o OUTPUT | -] [--printer NAME] [--ticket FILE] [--user NAME]\n"
                 "                     [--trace FILE] [--module PATH]\n");
    return 2;
}


// Counts the pages the filter takes, and shows the count on a terminal.
class ProgressProvider final : public Runtime::RuntimeObject<IXpsDocumentProvider> {
public:
    ProgressProvider(ComPtr<IXpsDocumentProvider> inner, bool show, std::function<void(unsigned)> pageDone)
        : inner(std::move(inner)), show(show), pageDone(std::move(pageDone)) {}

    HRESULT GetXpsPart(IUnknown** part) override {
        const HRESULT status = inner->GetXpsPart(part);
        if (SUCCEEDED(status) && part && *part) {
            ComPtr<IFixedPage> page;
            if (SUCCEEDED(ComPtr<IUnknown>(*part).As(page))) {
                // A page is done once the filter asks for the part after it.
                if (pages.load() > 0 && show) std::fprintf(stderr, "\rbrindle: %u page(s) done", pages.load());
                if (pages.load() > 0 && pageDone) pageDone(pages.load());
                ++pages;
            }
        }
        return status;
    }

    bool Shows() const { return show; }

    std::atomic<unsigned> pages{0};

private:
    ComPtr<IXpsDocumentProvider> inner;
    bool show;
    std::function<void(unsigned)> pageDone;
};


// SIGINT and SIGTERM, from the moment the command starts. They stay
// blocked in every thread, and one thread takes them: while the filter
// runs, the first becomes ShutdownOperation, so the job ends with a
// well-formed stream of the pages done; before it runs (the job being
// spooled, a FIFO being opened) nothing has been written, and the process
// ends at once with 128 + the signal, after removing the files it was
// making. Blocked before any other thread starts, so that every thread
// inherits the mask.
class StopSignals {
public:
    explicit StopSignals(std::function<void()> earlyStop) : earlyStop(std::move(earlyStop)) {
        sigset_t stops = Stops();
        pthread_sigmask(SIG_BLOCK, &stops, nullptr);
        waiter = std::thread([this] { Wait(); });
    }
    ~StopSignals() {
        {
            std::lock_guard hold(lock);
            phase = Phase::Ended;
        }
        done = true;
        waiter.join();
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // A file to remove when a signal ends the process before the filter runs.
    void RemoveOnStop(const std::string& path) {
        std::lock_guard hold(lock);
        pending = path;
    }
    void FilterRunning(IPrintPipelineFilter* running) {
        std::lock_guard hold(lock);
        filter = running;
        phase = Phase::Running;
    }
    void FilterEnded() {
        std::lock_guard hold(lock);
        filter = nullptr;
        phase = Phase::Ended;
    }
    // The signal that stopped the running filter, or 0.
    int Caught() const { return caught; }

private:
    enum class Phase { Preparing, Running, Ended };

    static sigset_t Stops() {
        sigset_t stops;
        sigemptyset(&stops);
        sigaddset(&stops, SIGINT);
        sigaddset(&stops, SIGTERM);
        return stops;
    }

    void Wait() {
        const sigset_t stops = Stops();
        const timespec wait{0, 50 * 1000 * 1000};
        while (!done) {
            const int signal = sigtimedwait(&stops, nullptr, &wait);
            if (signal != SIGINT && signal != SIGTERM) continue;
            std::lock_guard hold(lock);
            if (phase == Phase::Preparing) {
                if (!pending.empty()) unlink(pending.c_str());
                if (earlyStop) earlyStop();
                _exit(128 + signal);
            }
            if (phase == Phase::Running && caught == 0) {
                caught = signal;
                filter->ShutdownOperation();
            }
        }
    }

    std::function<void()> earlyStop;
    std::mutex lock;
    Phase phase = Phase::Preparing;
    IPrintPipelineFilter* filter = nullptr;
    std::string pending;
    std::atomic<int> caught{0};
    std::atomic<bool> done{false};
    std::thread waiter;
};

// Where the output goes, by what is at its name: standard output, a
// character device or a FIFO is written directly; a regular file, or a
// name with nothing at it, by a temporary file beside it that takes the
// name on success, so that a failed job never leaves a half-written file
// under that name. A replaced file keeps its mode, and its owner and group
// where this process may give them; other hard links to it keep the old
// contents.
class Output {
public:
    ~Output() { Discard(); }

    Runtime::Status Open(const std::string& name, StopSignals& stops) {
        if (name == "-") {
            descriptor = STDOUT_FILENO;
            return S_OK;
        }
        final = name;
        struct stat existing {};
        if (stat(name.c_str(), &existing) != 0) {
            if (errno != ENOENT)
                return Runtime::Status(E_ACCESSDENIED, "cannot write " + name + ": " + std::strerror(errno));
            kept = false;
        } else if (S_ISDIR(existing.st_mode)) {
            return Runtime::Status(E_INVALIDARG, "cannot write " + name + ": it is a folder; name a file");
        } else if (!S_ISREG(existing.st_mode)) {
            // A FIFO waits here for its reader, as a shell's redirection
            // does; a stop signal ends that wait.
            descriptor = open(name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
            if (descriptor < 0)
                return Runtime::Status(E_ACCESSDENIED, "cannot write " + name + ": " + std::strerror(errno));
            return S_OK;
        } else {
            kept = true;
            previous = existing;
        }
        // A symbolic link stays one: the file it names is replaced.
        char resolved[PATH_MAX];
        if (kept && realpath(name.c_str(), resolved)) final = resolved;
        const std::size_t slash = final.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : final.substr(0, slash + 1);
        std::string pattern = folder + "." + final.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";
        descriptor = mkostemp(pattern.data(), O_CLOEXEC);
        if (descriptor < 0)
            return Runtime::Status(E_ACCESSDENIED, "cannot write beside " + name + ": " + std::strerror(errno));
        temporary = pattern;
        stops.RemoveOnStop(temporary);
        return S_OK;
    }

    int Descriptor() const { return descriptor; }

    // Gives the finished output its name; for an output written directly,
    // checks that it took every byte.
    Runtime::Status Keep() {
        if (temporary.empty()) {
            if (descriptor != STDOUT_FILENO && descriptor >= 0) {
                const int closed = close(descriptor);
                descriptor = -1;
                if (closed != 0)
                    return Runtime::Status(STG_E_WRITEFAULT, "cannot finish writing " + final + ": " + std::strerror(errno));
            }
            return S_OK;
        }
        if (kept) {
            // The owner first: changing it may clear set-ID bits that the
            // mode then puts back where they were.
            if (fchown(descriptor, previous.st_uid, previous.st_gid) != 0 && fchown(descriptor, -1, previous.st_gid) != 0) {
                // Not this user's to give: the file becomes the user's own.
            }
            fchmod(descriptor, previous.st_mode & 07777);
        } else {
            const mode_t mask = umask(0);
            umask(mask);
            fchmod(descriptor, 0666 & ~mask);
        }
        bool ok = fsync(descriptor) == 0;
        ok = close(descriptor) == 0 && ok;
        descriptor = -1;
        if (ok && rename(temporary.c_str(), final.c_str()) == 0) {
            temporary.clear();
            return S_OK;
        }
        const int error = errno;
        Discard();
        return Runtime::Status(error == ENOSPC || error == EDQUOT ? STG_E_MEDIUMFULL : STG_E_WRITEFAULT,
                               "cannot put the output in place as " + final + ": " + std::strerror(error));
    }

    void Discard() {
        if (temporary.empty()) return;
        if (descriptor >= 0) close(descriptor);
        descriptor = -1;
        unlink(temporary.c_str());
        temporary.clear();
    }

private:
    int descriptor = -1;
    bool kept = false;
    struct stat previous {};
    std::string final;
    std::string temporary;
};

bool ParseOptions(Arguments arguments, PrintOptions* options) {
    bool jobGiven = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        std::string* value = argument == "-o" || argument == "--output" ? &options->output
                             : argument == "--printer"                 ? &options->printer
                             : argument == "--ticket"                  ? &options->ticket
                             : argument == "--user"                    ? &options->user
                             : argument == "--trace"                   ? &options->trace
                             : argument == "--module"                  ? &options->module
                                                                       : nullptr;
        if (value) {
            if (i + 1 >= arguments.size() || arguments[i + 1].empty()) return false;
            *value = std::string(arguments[++i]);
        } else if (!jobGiven && !argument.empty() && (argument == "-" || argument.front() != '-')) {
            options->job = std::string(argument);
            jobGiven = true;
        } else {
            return false;
        }
    }
    return true;
}

struct JobResult {
    HRESULT status = S_OK;
    bool cancelled = false;
    int signal = 0;
    unsigned pages = 0;
    bool closed = false;
    std::string description;
    bool progressShown = false;
    HRESULT canUnload = S_OK;  // DllCanUnloadNow, once every reference was given back
};

// The token of the user the job runs as, closed when the owner goes.
class UserToken {
public:
    UserToken() = default;
    UserToken(const UserToken&) = delete;
    UserToken& operator=(const UserToken&) = delete;
    ~UserToken() {
        if (token) Runtime::Tokens::CloseUserToken(token);
    }

    // An empty name: the user running the command.
    Runtime::Status Make(const std::string& user) {
        const HRESULT status = user.empty() ? Runtime::Tokens::CreateUserToken(geteuid(), &token)
                                            : Runtime::Tokens::CreateUserToken(user.c_str(), &token);
        if (SUCCEEDED(status)) return S_OK;
        token = nullptr;
        return Runtime::Status(status, user.empty() ? "cannot make a token for the user running the command"
                                                    : "there is no user named " + user);
    }
    HANDLE Get() const { return token; }

private:
    HANDLE token = nullptr;
};

// Runs StartOperation on a pipeline thread, while the stop signals become
// ShutdownOperation; ends the progress line.
JobResult RunFilter(IPrintPipelineFilter* filter, ProgressProvider* progress, IPrintWriteStream* output,
                    StopSignals& stops) {
    JobResult result;
    HRESULT started = E_UNEXPECTED;
    stops.FilterRunning(filter);
    std::thread pipeline([&] {
        SetErrorInfo(0, nullptr);
        started = filter->StartOperation();
        // What a failing platform call left to say about it, on this thread.
        if (FAILED(started)) result.description = Runtime::TakeErrorDescription();
    });
    pipeline.join();
    stops.FilterEnded();
    result.cancelled = stops.Caught() != 0;
    result.signal = stops.Caught();
    result.status = started;
    result.pages = progress->pages;
    result.progressShown = progress->Shows();
    if (result.progressShown && result.pages > 0) std::fprintf(stderr, "\n");
    ComPtr<Runtime::Pipeline::IOutputState> state;
    if (SUCCEEDED(ComPtr<IPrintWriteStream>(output).As(state))) result.closed = state->IsClosed() != FALSE;
    return result;
}

// The prefix of the lines that say why a job failed: "brindle: " on a
// terminal, "ERROR: " under a print server that reads them.
const char* failurePrefix = "brindle: ";
const char* failureHint = " (run with --trace FILE, then brindle trace FILE, to see each step)";

int ReportFailure(const Runtime::Status& failure) {
    if (!failure.Reason().empty()) std::fprintf(stderr, "%s%s\n", failurePrefix, failure.Reason().c_str());
    std::fprintf(stderr, "%sthe job failed: %s%s\n", failurePrefix, DescribeStatus(failure.Code()).c_str(),
                 failureHint);
    return 1;
}

// The filter module as the pipeline manager drives it: loaded, a filter
// created through its class factory, connected to the job, the output and
// the property bag, and run; then every reference given back (the bag's
// and the writer's too, which it takes), the module asked whether it can
// unload, and unloaded. Fails when the module cannot be loaded or the
// filter cannot be set up; how the run went is in *result.
Runtime::Status RunModule(const PrintOptions& options, const XpsJob& job, ComPtr<IPrintPipelinePropertyBag> bag,
                          ComPtr<IPrintWriteStream> writer, StopSignals& stops, JobResult* result) {
    std::unique_ptr<FilterModule> module;
    BRINDLE_RETURN_IF_FAILED(FilterModule::Load(options.module, &module));
    {
        ComPtr<IClassFactory> factory;
        ComPtr<IPrintPipelineFilter> filter;
        HRESULT status = module->GetClassObject(filterClassId, IID_IClassFactory, factory.AsOut());
        if (SUCCEEDED(status)) status = factory->CreateInstance(nullptr, IID_IPrintPipelineFilter, filter.AsOut());
        ComPtr<IXpsDocumentProvider> reader;
        if (SUCCEEDED(status)) status = job.CreateDocumentProvider(&reader);
        const bool showProgress = isatty(STDERR_FILENO) != 0;
        auto progress = Runtime::MakeRuntimeObject<ProgressProvider>(reader, showProgress, options.pageDone);
        auto communicator = Runtime::MakeRuntimeObject<FilterCommunicator>(
            ComPtr<IXpsDocumentProvider>(static_cast<IXpsDocumentProvider*>(progress.Get())), writer);
        auto control = Runtime::MakeRuntimeObject<PassiveManagerControl>();
        if (SUCCEEDED(status)) status = filter->InitializeFilter(communicator.Get(), bag.Get(), control.Get());
        if (FAILED(status)) return Runtime::Status(status, "the filter could not be set up for the job");
        *result = RunFilter(filter.Get(), progress.Get(), writer.Get(), stops);
    }
    bag.Reset();
    writer.Reset();
    result->canUnload = module->CanUnloadNow();
    return S_OK;
}

// Says how the run ended; the output takes its name when the job printed.
int Finish(const PrintOptions& options, const XpsJob& job, const JobResult& result, Output& output) {
    if (FAILED(result.status)) {
        output.Discard();
        const Runtime::Status failure = job.Failure();
        const std::string why = failure.Code() == result.status ? failure.Reason() : result.description;
        return ReportFailure(Runtime::Status(result.status, why));
    }
    if (!result.closed) {
        output.Discard();
        return ReportFailure(Runtime::Status(E_UNEXPECTED, "the filter reported success but left its output unfinished"));
    }
    if (const Runtime::Status kept = output.Keep(); kept.Failed()) return ReportFailure(kept);
    if (result.canUnload != S_OK)
        std::fprintf(stderr, "brindle: the module still counted live objects when it was unloaded\n");
    // The last page is done once the filter has closed the output.
    if (options.pageDone && result.pages > 0 && !result.cancelled) options.pageDone(result.pages);
    if (result.cancelled) {
        if (options.outputHeld)
            std::fprintf(stderr, "%sthe job was cancelled after %u page(s) were started; nothing was sent\n",
                         options.cancelPrefix, result.pages);
        else
            std::fprintf(stderr, "%sthe job was cancelled; the output holds the %u page(s) started before\n",
                         options.cancelPrefix, result.pages);
        return 128 + result.signal;
    }
    if (result.progressShown) std::fprintf(stderr, "brindle: %u page(s) printed\n", result.pages);
    return 0;
}

int Print(const PrintOptions& options, StopSignals& stops) {
    std::unique_ptr<XpsJob> job;
    if (const Runtime::Status opened = XpsJob::Open(options.job, &job); opened.Failed()) return ReportFailure(opened);
    UserToken token;
    if (const Runtime::Status made = token.Make(options.user); made.Failed()) return ReportFailure(made);
    ComPtr<IPrintPipelinePropertyBag> bag;
    const Runtime::Pipeline::JobProperties properties{options.printer, options.ticket, token.Get()};
    if (const Runtime::Status made = Runtime::Pipeline::CreatePropertyBag(properties, &bag); made.Failed())
        return ReportFailure(made);

    if (options.output == "-" && isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "brindle: the output is a printer's byte stream; name a file with -o OUTPUT\n");
        return 2;
    }
    Output output;
    if (const Runtime::Status opened = output.Open(options.output, stops); opened.Failed()) return ReportFailure(opened);
    ComPtr<IPrintWriteStream> writer;
    if (const HRESULT status = Runtime::Pipeline::CreateOutputStream(output.Descriptor(), &writer); FAILED(status))
        return ReportFailure(status);

    JobResult result;
    if (const Runtime::Status ran = RunModule(options, *job, std::move(bag), std::move(writer), stops, &result);
        ran.Failed()) {
        output.Discard();
        return ReportFailure(ran);
    }
    return Finish(options, *job, result, output);
}

}  // namespace

int RunPrint(const PrintOptions& options) {
    failurePrefix = options.failurePrefix;
    failureHint = options.failureHint;
    // Every page allocates and frees blocks of megabytes (the page bitmap,
    // image parts, decoded photos). glibc would map each from the kernel and
    // unmap it again, and the kernel clears every page of it on first touch;
    // kept in the heap, the blocks are reused from page to page. Blocks up to
    // 32 MiB come from the heap, and up to 64 MiB of free heap is kept.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    // Writes into a closed pipe, or past the file-size limit
    // (RLIMIT_FSIZE), fail as writes rather than end the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    StopSignals stops(options.earlyStop);

    // The session starts before the module loads, so that it sees the
    // module's registration and every event after it.
    if (!options.trace.empty()) {
        if (const Runtime::Status started = Tracing::StartSession(options.trace); started.Failed()) {
            std::fprintf(stderr, "%scannot trace to %s: %s\n", failurePrefix, options.trace.c_str(),
                         started.Reason().c_str());
            return 1;
        }
    }
    const int status = Print(options, stops);
    if (!options.trace.empty()) Tracing::StopSession();
    return status;
}

int RunPrintCommand(Arguments arguments) {
    PrintOptions options;
    if (!ParseOptions(arguments, &options)) return PrintUsage();
    return RunPrint(options);
}

}  // namespace Brindle::Cli
