// The process's tracing service: provider registrations, the one logger
// session and the messages it records.
//
// Locking. `control` (recursive) orders registrations and session changes and
// is held while a provider's control callback runs, so that once
// UnregisterTraceGuids has returned no callback of that provider is running or
// will run. A callback may call back into the service on its own thread: the
// queries and TraceMessage take only `sessionLock`, which is never held while
// a callback runs, and registering or unregistering from a callback re-enters
// `control`.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/Codes.h"
#include "tracing/TraceFile.h"
#include "tracing/TraceSession.h"

namespace Brindle::Tracing {
namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int descriptor) : descriptor(descriptor) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (descriptor >= 0) ::close(descriptor);
    }
    int Get() const { return descriptor; }
    int Release() { return std::exchange(descriptor, -1); }

private:
    int descriptor;
};

std::string SystemError() { return std::strerror(errno); }

// Appends the bytes with one write(), which O_APPEND places at the end of the
// file whole, whatever other threads and processes write. A write cut short
// (a full disk) is taken back, so that no whole record follows a torn one.
bool AppendWhole(int file, const std::vector<std::uint8_t>& bytes) {
    ssize_t written;
    do {
        written = ::write(file, bytes.data(), bytes.size());
    } while (written < 0 && errno == EINTR);
    if (written == static_cast<ssize_t>(bytes.size())) return true;
    if (written > 0) {
        const off_t end = ::lseek(file, 0, SEEK_CUR);
        if (end >= written && ::ftruncate(file, end - written) != 0) {
            // The torn record stays; the reader stops there and says so.
        }
    }
    return false;
}

// Opens the trace file and writes its header into *descriptor.
Runtime::Status OpenTraceFile(const std::string& path, TraceFileMode mode, int* descriptor) {
    auto refuse = [](std::string reason) { return Runtime::Status(E_ACCESSDENIED, std::move(reason)); };
    // O_NONBLOCK keeps a FIFO from holding up the open; it is refused below.
    int opened = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
    // A session from BRINDLE_TRACE opens its file before the program's
    // main: where standard input, output or error is closed, the file would
    // take its place, and what the program writes there would go into the
    // trace. It is moved past them, leaving them closed for the program to
    // see.
    if (opened >= 0 && opened <= STDERR_FILENO) {
        const int moved = ::fcntl(opened, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        const int error = errno;
        ::close(opened);
        opened = moved;
        errno = error;
    }
    FileDescriptor file(opened);
    if (file.Get() < 0) {
        if (errno == ELOOP) return refuse(path + " is a symbolic link; trace files are not written through one");
        const HRESULT code =
            errno == ENOENT || errno == ENOTDIR ? HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) : E_ACCESSDENIED;
        return Runtime::Status(code, "cannot open " + path + ": " + SystemError());
    }
    struct stat status {};
    if (::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)) return refuse(path + " is not a regular file");
    // Checked before anything about the file changes: a file that is not a
    // trace file keeps its mode as well as its bytes.
    char magic[sizeof traceFileMagic];
    const ssize_t got = ::pread(file.Get(), magic, sizeof magic, 0);
    if (got < 0 || std::memcmp(magic, traceFileMagic, static_cast<std::size_t>(got)) != 0)
        return refuse(path + " is not a trace file; it is left as it is");
    // Trace files may hold printer names and user data.
    if ((status.st_mode & 077) != 0 && ::fchmod(file.Get(), 0600) != 0)
        return refuse("cannot make " + path + " readable by its owner only: " + SystemError());
    if (mode == TraceFileMode::Replace && ::ftruncate(file.Get(), 0) != 0)
        return refuse("cannot empty " + path + ": " + SystemError());
    if (!AppendWhole(file.Get(), EncodeTraceFileHeader()))
        return refuse("cannot write to " + path + ": " + SystemError());
    *descriptor = file.Release();
    return S_OK;
}

std::uint64_t Now() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

std::uint32_t CurrentThreadId() {
    thread_local const auto id = static_cast<std::uint32_t>(::syscall(SYS_gettid));
    return id;
}

class TracingService {
public:
    static TracingService& Instance() {
        // Never destroyed: providers may call in while the process exits.
        static auto* service = new TracingService;
        return *service;
    }

    ULONG Register(WMIDPREQUEST callback, void* context, const GUID& controlGuid, TRACEHANDLE* registration) {
        std::lock_guard hold(control);
        const TRACEHANDLE handle = ++lastRegistration;
        providers.emplace(handle, Provider{callback, context, controlGuid});
        // The handle is the caller's before its callback can run.
        *registration = handle;
        if (const TRACEHANDLE logger = Logger(); logger != 0) Notify(handle, WMI_ENABLE_EVENTS, logger);
        return ERROR_SUCCESS;
    }

    ULONG Unregister(TRACEHANDLE registration) {
        std::lock_guard hold(control);
        return providers.erase(registration) != 0 ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
    }

    Runtime::Status Start(const std::string& path, ULONG flags, std::uint8_t level, TraceFileMode mode) {
        std::lock_guard hold(control);
        if (Logger() != 0)
            return Runtime::Status(HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS), "a trace session is running already");
        int file = -1;
        BRINDLE_RETURN_IF_FAILED(OpenTraceFile(path, mode, &file));
        TRACEHANDLE logger;
        {
            std::lock_guard lock(sessionLock);
            // The session count makes a stale handle of an earlier session invalid.
            logger = loggerHandleBase | ++sessionCount;
            session = Session{file, logger, flags, level, 0};
        }
        NotifyAll(WMI_ENABLE_EVENTS, logger);
        return S_OK;
    }

    void Stop() {
        std::lock_guard hold(control);
        Session ended;
        {
            std::lock_guard lock(sessionLock);
            ended = std::exchange(session, Session{});
        }
        if (ended.logger == 0) return;
        NotifyAll(WMI_DISABLE_EVENTS, ended.logger);
        ::close(ended.file);
    }

    TRACEHANDLE Logger() {
        std::lock_guard lock(sessionLock);
        return session.logger;
    }

    ULONG Flags(TRACEHANDLE logger) {
        std::lock_guard lock(sessionLock);
        return logger != 0 && logger == session.logger ? session.flags : 0;
    }

    std::uint8_t Level(TRACEHANDLE logger) {
        std::lock_guard lock(sessionLock);
        return logger != 0 && logger == session.logger ? session.level : 0;
    }

    ULONG Write(TRACEHANDLE logger, ULONG messageFlags, LPCGUID messageGuid, USHORT messageNumber,
                va_list arguments) {
        TraceRecord record;
        record.processId = static_cast<std::uint32_t>(::getpid());
        record.threadId = CurrentThreadId();
        record.messageGuid = messageGuid != nullptr ? *messageGuid : GUID_NULL;
        record.messageNumber = messageNumber;
        record.messageFlags = messageFlags;
        std::size_t length = traceRecordFixedLength;
        while (const void* address = va_arg(arguments, const void*)) {
            const auto size = va_arg(arguments, std::size_t);
            length += sizeof(std::uint32_t) + size;
            if (size > traceRecordMaxLength || length > traceRecordMaxLength || record.arguments.size() == 0xFFFF)
                return ERROR_MORE_DATA;
            const auto* bytes = static_cast<const std::uint8_t*>(address);
            record.arguments.emplace_back(bytes, bytes + size);
        }

        // Numbering, stamping and writing under one lock keep the file in
        // sequence order.
        std::lock_guard lock(sessionLock);
        if (logger == 0 || logger != session.logger) return ERROR_INVALID_HANDLE;
        record.sequence = session.sequence + 1;
        record.timestamp = Now();
        // A record that did not reach the file.
        if (!AppendWhole(session.file, EncodeTraceRecord(record))) return ERROR_WRITE_FAULT;
        session.sequence = record.sequence;
        return ERROR_SUCCESS;
    }

private:
    struct Provider {
        WMIDPREQUEST callback;
        void* context;
        GUID controlGuid;
    };

    struct Session {
        int file = -1;
        TRACEHANDLE logger = 0;
        ULONG flags = 0;
        std::uint8_t level = 0;
        std::uint64_t sequence = 0;
    };

    // Callers hold `control`.
    void NotifyAll(ULONG request, TRACEHANDLE logger) {
        // A callback may register or unregister providers; each one listed
        // here is looked up again before its call.
        std::vector<TRACEHANDLE> registered;
        for (const auto& entry : providers) registered.push_back(entry.first);
        for (const TRACEHANDLE registration : registered) Notify(registration, request, logger);
    }

    void Notify(TRACEHANDLE registration, ULONG request, TRACEHANDLE logger) {
        const auto found = providers.find(registration);
        if (found == providers.end()) return;
        const Provider provider = found->second;
        WNODE_HEADER header{};
        header.BufferSize = sizeof header;
        header.HistoricalContext = logger;
        header.TimeStamp.QuadPart = static_cast<LONG64>(Now());
        header.Guid = provider.controlGuid;
        ULONG size = sizeof header;
        provider.callback(request, provider.context, &size, &header);
    }

    static constexpr TRACEHANDLE loggerHandleBase = 0x5452000000000000u;

    std::recursive_mutex control;
    std::map<TRACEHANDLE, Provider> providers;  // under `control`
    TRACEHANDLE lastRegistration = 0;           // under `control`

    std::mutex sessionLock;
    Session session;                  // under `sessionLock`
    std::uint64_t sessionCount = 0;   // under `sessionLock`
};

}  // namespace

Runtime::Status StartSession(const std::string& path, ULONG flags, std::uint8_t level, TraceFileMode mode) {
    return TracingService::Instance().Start(path, flags, level, mode);
}

void StopSession() { TracingService::Instance().Stop(); }

bool SessionActive() { return TracingService::Instance().Logger() != 0; }

}  // namespace Brindle::Tracing

using Brindle::Tracing::TracingService;

ULONG RegisterTraceGuidsW(WMIDPREQUEST callback, void* context, LPCGUID controlGuid, ULONG, TRACE_GUID_REGISTRATION*,
                          LPCWSTR, LPCWSTR, TRACEHANDLE* registrationHandle) {
    if (callback == nullptr || controlGuid == nullptr || registrationHandle == nullptr) return ERROR_INVALID_PARAMETER;
    return TracingService::Instance().Register(callback, context, *controlGuid, registrationHandle);
}

ULONG UnregisterTraceGuids(TRACEHANDLE registrationHandle) {
    return TracingService::Instance().Unregister(registrationHandle);
}

TRACEHANDLE GetTraceLoggerHandle(void* buffer) {
    return buffer != nullptr ? static_cast<const WNODE_HEADER*>(buffer)->HistoricalContext : 0;
}

std::uint8_t GetTraceEnableLevel(TRACEHANDLE logger) { return TracingService::Instance().Level(logger); }

ULONG GetTraceEnableFlags(TRACEHANDLE logger) { return TracingService::Instance().Flags(logger); }

ULONG TraceMessage(TRACEHANDLE logger, ULONG messageFlags, LPCGUID messageGuid, ULONG messageNumber, ...) {
    va_list arguments;
    va_start(arguments, messageNumber);
    const ULONG result = TracingService::Instance().Write(logger, messageFlags, messageGuid,
                                                          static_cast<USHORT>(messageNumber), arguments);
    va_end(arguments);
    return result;
}
