// brindle ticket merge: merges a delta ticket over a base ticket for a
// printer and scope through the Print Ticket API, printing the validated
// ticket on standard output and the merge status on standard error.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "Commands.h"
#include "StatusNames.h"
#include "platform/ComPtr.h"
#include "platform/Owners.h"
#include "platform/PrintTicket.h"
#include "runtime/com/Text.h"
#include "runtime/printticket/PrinterStore.h"
#include "runtime/printticket/TicketDocument.h"
#include "runtime/com/StreamText.h"

namespace Brindle::Cli {
namespace {

// Every argument error in RunTicketCommand ends here, with exit code 2 rather than the 1 of a
// failed merge.
int TicketUsage() {
    std::fprintf(stderr, "usage: brindle ticket merge [--printer NAME] [--scope job|document|page] BASE DELTA\n");
    return 2;
}

// Gives the code as eight hex digits, followed by its name only when StatusName knows one:
// 0x80070490 becomes "0x80070490 ERROR_NOT_FOUND".
std::string Describe(HRESULT status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
    const char* name = StatusName(status);
    return name != nullptr ? std::string(text) + " " + name : std::string(text);
}

// A ticket file whole. O_NONBLOCK keeps a FIFO or device named as a
// ticket from holding up the open; anything but a regular file is refused.
Runtime::Status ReadInto(const std::string& path, ComPtr<IStream>& stream) {
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat status {};
    // A failed open, a failed fstat and a file that is not regular all take this path; errno is
    // saved before close can change it.
    if (file < 0 || fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
        const int error = errno;
        if (file >= 0) close(file);
        return Runtime::Status(E_INVALIDARG, "cannot read " + path + ": " +
                                                 (file >= 0 ? "it is not a regular file" : std::strerror(error)));
    }
    // The merge refuses a larger ticket anyway; it is not read into memory
    // first.
    if (static_cast<std::uint64_t>(status.st_size) > Runtime::PrintTicket::maximumTicketSize) {
        close(file);
        // The limit is shown in whole MiB, since shifting by 20 rounds any remainder down.
        return Runtime::Status(E_INVALIDARG, "cannot read " + path + ": larger than the " +
                                                 std::to_string(Runtime::PrintTicket::maximumTicketSize >> 20) +
                                                 " MiB a ticket may be");
    }
    std::string content;
    char chunk[65536];
    ssize_t got;
    // A read interrupted by a signal is retried, a zero read ends the file, and any other failure
    // closes the file and fails with its errno text.
    while ((got = read(file, chunk, sizeof chunk)) != 0) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            close(file);
            return Runtime::Status(STG_E_READFAULT, "cannot read " + path + ": " + std::strerror(error));
        }
        content.append(chunk, static_cast<std::size_t>(got));
    }
    close(file);
    // The bytes go into a growable memory stream that is rewound to its start for the merge; a
    // failure in any of these three steps is reported as out of memory.
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) ||
        FAILED(Runtime::Text::WriteWholeStream(stream.Get(), content)) ||
        FAILED(stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr)))
        return Runtime::Status(E_OUTOFMEMORY, "out of memory reading " + path);
    return S_OK;
}

// Returns 0 with the merged ticket on standard output, or 1 with a reason on standard error; if
// the result stream cannot be made, it returns 1 without a message.
int Merge(const std::string& printer, EPrintTicketScope scope, const std::string& basePath,
          const std::string& deltaPath) {
    ComPtr<IStream> base;
    ComPtr<IStream> delta;
    ComPtr<IStream> result;
    Runtime::Status read = ReadInto(basePath, base);
    // The delta is read only once the base has been read, so only the first failure is reported.
    if (!read.Failed()) read = ReadInto(deltaPath, delta);
    if (read.Failed()) {
        std::fprintf(stderr, "brindle: %s\n", read.Reason().c_str());
        return 1;
    }
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &result))) return 1;

    const std::u16string name = Runtime::Text::ToUtf16(printer);
    HPTPROVIDER provider = nullptr;
    DWORD used = 0;
    if (const HRESULT status = PTOpenProviderEx(name.c_str(), 1, 1, &provider, &used); FAILED(status)) {
        std::fprintf(stderr, "brindle: cannot open the printer '%s': %s\n", printer.c_str(), Describe(status).c_str());
        return 1;
    }
    BstrOwner error;
    const HRESULT status =
        PTMergeAndValidatePrintTicket(provider, base.Get(), delta.Get(), scope, result.Get(), error.Receive());
    // The provider is closed before the merge's outcome is looked at, so every path after a
    // successful open closes it.
    PTCloseProvider(provider);
    // The error text is taken with its stored length; when it is empty, the failure message says
    // "the merge failed" instead.
    const std::string errorText = Runtime::Text::ToUtf8(std::u16string_view(error.Get(), SysStringLen(error.Get())));
    if (FAILED(status)) {
        std::fprintf(stderr, "brindle: %s: %s\n", Describe(status).c_str(),
                     errorText.empty() ? "the merge failed" : errorText.c_str());
        return 1;
    }
    // The result is rewound so that the whole ticket is read from its first byte.
    result->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
    std::string ticket;
    if (FAILED(Runtime::Text::ReadWholeStream(result.Get(), &ticket))) return 1;
    std::fwrite(ticket.data(), 1, ticket.size(), stdout);
    // The status is printed on success as well, since a success code can still carry a name.
    std::fprintf(stderr, "status: %s\n", Describe(status).c_str());
    return 0;
}

}  // namespace

// Options may come before, between or after the two paths. A trailing "--printer" or "--scope"
// with no value falls to the "--" branch and shows usage. The first path is the base and the
// second the delta; the defaults are the built-in printer and job scope.
int RunTicketCommand(Arguments arguments) {
    if (arguments.empty() || arguments[0] != "merge") return TicketUsage();
    std::string printer = Runtime::PrintTicket::builtInPrinterName;
    EPrintTicketScope scope = kPTJobScope;
    std::vector<std::string> files;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (argument == "--printer" && i + 1 < arguments.size()) {
            printer = arguments[++i];
        } else if (argument == "--scope" && i + 1 < arguments.size()) {
            const std::string_view value = arguments[++i];
            if (value == "job") scope = kPTJobScope;
            else if (value == "document") scope = kPTDocumentScope;
            else if (value == "page") scope = kPTPageScope;
            else return TicketUsage();
        } else if (argument.starts_with("--")) {
            return TicketUsage();
        } else {
            files.emplace_back(argument);
        }
    }
    if (files.size() != 2) return TicketUsage();
    return Merge(printer, scope, files[0], files[1]);
}

}  // namespace Brindle::Cli
