// The CUPS filter: CUPS runs it as `brindle-cups job-id user title copies
// options [file]` with the job on standard input when no file is named.
// The job's options become a job-scope ticket merged over the printer's
// default ticket by the Print Ticket engine; the job then runs through the
// filter module as `brindle print` runs it, with the printer's byte stream
// on standard output once the job has printed whole, and CUPS's message
// prefixes on standard error.

#include "CupsFilter.h"

#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string_view>

#include "BrindleVersion.h"
#include "PhotoJob.h"
#include "PrintJob.h"
#include "RasterJob.h"
#include "StatusNames.h"
#include "platform/Com.h"
#include "platform/ComPtr.h"
#include "platform/Owners.h"
#include "platform/PrintTicket.h"
#include "runtime/com/Text.h"
#include "runtime/printticket/PrinterStore.h"
#include "runtime/com/StreamText.h"

namespace Brindle::Cli::Cups {
namespace {

using Runtime::PrintTicket::Attribute;
using Runtime::PrintTicket::Document;
using Runtime::PrintTicket::Element;
using Runtime::PrintTicket::Framework;
using Runtime::PrintTicket::Keyword;
using Runtime::PrintTicket::QName;

struct Medium {
    QName option;        // the ticket's option
    long long width;     // microns
    long long height;
    std::initializer_list<const char*> names;  // PWG self-describing names first, then CUPS's and PPD names
};

// Sizes a photo job is likely to ask for. The engine decides what the
// printer makes of each: the ones it does not offer are resolved there.
const Medium media[] = {
    {Keyword("NorthAmerica4x6"), 101600, 152400, {"na_index-4x6_4x6in", "4x6", "4x6in", "w288h432"}},
    {Keyword("NorthAmerica5x7"), 127000, 177800, {"na_5x7_5x7in", "5x7", "5x7in", "w360h504"}},
    {{photoPrinterUri, "Photo6x8"}, 152400, 203200, {"na_6x8_6x8in", "6x8", "6x8in", "w432h576"}},
    {Keyword("NorthAmerica8x10"), 203200, 254000, {"na_govt-letter_8x10in", "8x10", "8x10in", "w576h720"}},
    {Keyword("ISOA4"), 210000, 297000, {"iso_a4_210x297mm", "a4"}},
    {Keyword("NorthAmericaLetter"), 215900, 279400, {"na_letter_8.5x11in", "letter"}},
    {Keyword("NorthAmericaLegal"), 215900, 355600, {"na_legal_8.5x14in", "legal"}},
    {Keyword("ISOA5"), 148000, 210000, {"iso_a5_148x210mm", "a5"}},
    {Keyword("ISOA6"), 105000, 148000, {"iso_a6_105x148mm", "a6"}},
};

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

const Medium* FindMedium(const std::string& name) {
    const std::string lower = Lower(name);
    for (const Medium& medium : media)
        for (const char* known : medium.names)
            if (lower == known) return &medium;
    return nullptr;
}

bool ParseCount(const std::string& text, int* value) {
    if (text.empty() || text.size() > 6) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    *value = std::atoi(text.c_str());
    return true;
}

// "300dpi", "300x300dpi" or "300x600dpi"; dots per centimetre are refused.
bool ParseResolution(const std::string& text, int* x, int* y) {
    const std::string lower = Lower(text);
    if (!lower.ends_with("dpi")) return false;
    const std::string numbers = lower.substr(0, lower.size() - 3);
    const std::size_t cross = numbers.find('x');
    if (cross == std::string::npos) return ParseCount(numbers, x) && ParseCount(numbers, y) && *x > 0;
    return ParseCount(numbers.substr(0, cross), x) && ParseCount(numbers.substr(cross + 1), y) && *x > 0 && *y > 0;
}

const QName pageMediaSize = Keyword("PageMediaSize");
const QName jobCopies = Keyword("JobCopiesAllDocuments");

// A Print Schema element of the framework's kind (psf:Feature, psf:Option,
// ...), named when a name is given.
Element SchemaElement(const char* kind, const QName& name = {}, std::vector<Element> children = {}) {
    Element element;
    element.name = Framework(kind);
    if (!name.empty()) element.SetNameAttribute(name);
    element.children = std::move(children);
    return element;
}

Element IntegerValue(long long value) {
    Element element = SchemaElement("Value");
    element.attributes.push_back(
        Attribute{{Runtime::PrintTicket::instanceUri, "type"}, {}, true, {Runtime::PrintTicket::schemaUri, "integer"}});
    element.text = std::to_string(value);
    return element;
}

Element IntegerProperty(const char* keyword, long long value) {
    return SchemaElement("ScoredProperty", Keyword(keyword), {IntegerValue(value)});
}

// What the options ask for, in the ticket's terms; 0 and null: not asked.
struct Asked {
    const Medium* medium = nullptr;
    std::string mediumText;             // the name it was asked by
    const char* orientation = nullptr;  // a keyword
    int resolutionX = 0;
    int resolutionY = 0;
    int copies = 0;
};

// media may list a size with a type and a source: "4x6,photographic".
void AskMedium(const std::string& value, Asked& asked, std::vector<std::string>& notes) {
    for (std::size_t start = 0; start <= value.size();) {
        const std::size_t comma = std::min(value.find(',', start), value.size());
        const std::string part = value.substr(start, comma - start);
        if (const Medium* found = FindMedium(part)) {
            asked.medium = found;
            asked.mediumText = part;
            return;
        }
        start = comma + 1;
    }
    notes.push_back("the medium '" + value + "' is not one this filter knows; the printer's default is used");
}

// IPP's orientation-requested, by number or by keyword.
const struct {
    const char* number;
    const char* keyword;
    const char* option;
} orientations[] = {
    {"3", "portrait", "Portrait"},
    {"4", "landscape", "Landscape"},
    {"5", "reverse-landscape", "ReverseLandscape"},
    {"6", "reverse-portrait", "ReversePortrait"},
};

void AskOrientation(const std::string& value, Asked& asked, std::vector<std::string>& notes) {
    for (const auto& orientation : orientations) {
        if (value == orientation.number || value == orientation.keyword) {
            asked.orientation = orientation.option;
            return;
        }
    }
    notes.push_back("orientation-requested=" + value + " is not an orientation; ignored");
}

// A count that is no count also takes back an earlier one.
void AskCopies(const std::string& value, Asked& asked, std::vector<std::string>& notes) {
    if (!ParseCount(value, &asked.copies) || asked.copies < 1) {
        notes.push_back("copies=" + value + " is not a copy count; ignored");
        asked.copies = 0;
    }
}

// A resolution that is none also takes back an earlier one.
void AskResolution(const std::string& name, const std::string& value, Asked& asked, std::vector<std::string>& notes) {
    if (!ParseResolution(value, &asked.resolutionX, &asked.resolutionY)) {
        notes.push_back(name + "=" + value + " is not a resolution in dpi; ignored");
        asked.resolutionX = 0;
    }
}

// One option into what is asked; a value that means nothing is noted.
// Options the ticket has no setting for are CUPS's own business.
void Ask(const std::string& name, const std::string& value, Asked& asked, std::vector<std::string>& notes) {
    const std::string key = Lower(name);
    if (key == "media" || key == "pagesize" || key == "media-size-name")
        AskMedium(value, asked, notes);
    else if (key == "orientation-requested")
        AskOrientation(value, asked, notes);
    else if (key == "landscape" && value == "true")
        asked.orientation = "Landscape";
    else if (key == "copies")
        AskCopies(value, asked, notes);
    else if (key == "resolution" || key == "printer-resolution")
        AskResolution(name, value, asked, notes);
}

// The argument is CUPS's copy count for this filter; the option, when the
// job carries one, says the same or more. 0: neither says.
int JobCopies(int optionCopies, const std::string& copiesArgument) {
    int argumentCopies = 0;
    if (!ParseCount(copiesArgument, &argumentCopies) || argumentCopies < 1) argumentCopies = 0;
    return std::max(optionCopies, argumentCopies);
}

// A job-scope delta ticket with a setting for each thing asked.
Document DeltaTicket(const Asked& asked, int copies) {
    Document ticket;
    ticket.root = SchemaElement("PrintTicket");
    ticket.root.attributes.push_back(Attribute{{"", "version"}, "1", false, {}});
    ticket.prefixes.emplace_back(photoPrinterUri, "brd");
    std::vector<Element>& settings = ticket.root.children;
    if (copies > 0) settings.push_back(SchemaElement("ParameterInit", jobCopies, {IntegerValue(copies)}));
    if (asked.medium) {
        const Element option = SchemaElement("Option", asked.medium->option,
                                             {IntegerProperty("MediaSizeWidth", asked.medium->width),
                                              IntegerProperty("MediaSizeHeight", asked.medium->height)});
        settings.push_back(SchemaElement("Feature", pageMediaSize, {option}));
    }
    if (asked.orientation)
        settings.push_back(SchemaElement("Feature", Keyword("PageOrientation"),
                                         {SchemaElement("Option", Keyword(asked.orientation))}));
    if (asked.resolutionX > 0) {
        const Element option = SchemaElement(
            "Option", {},
            {IntegerProperty("ResolutionX", asked.resolutionX), IntegerProperty("ResolutionY", asked.resolutionY)});
        settings.push_back(SchemaElement("Feature", Keyword("PageResolution"), {option}));
    }
    return ticket;
}

// A name as the ticket's text writes it ("psk:ISOA4", "brd:Photo6x8"): with
// the prefix that the text bound to its namespace.
std::string WrittenName(const Document& ticket, const QName& name) {
    for (const auto& [uri, prefix] : ticket.prefixes)
        if (uri == name.uri) return prefix + ":" + name.local;
    return Runtime::PrintTicket::DisplayName(name);
}

}  // namespace

OptionList ParseOptions(const std::string& text) {
    OptionList options;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        while (i < n && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        if (i == n) break;
        std::string name;
        while (i < n && text[i] != '=' && !std::isspace(static_cast<unsigned char>(text[i]))) name += text[i++];
        if (i < n && text[i] == '=') {
            ++i;
            std::string value;
            char quote = 0;
            while (i < n && (quote || !std::isspace(static_cast<unsigned char>(text[i])))) {
                const char c = text[i++];
                if (c == '\\' && i < n) {
                    value += text[i++];
                } else if (quote && c == quote) {
                    quote = 0;
                } else if (!quote && (c == '\'' || c == '"')) {
                    quote = c;
                } else {
                    value += c;
                }
            }
            options.emplace_back(name, value);
        } else if (name.size() > 2 && Lower(name.substr(0, 2)) == "no") {
            options.emplace_back(name.substr(2), "false");
        } else if (!name.empty()) {
            options.emplace_back(name, "true");
        }
    }
    return options;
}

TicketRequest MakeTicketRequest(const OptionList& options, const std::string& copiesArgument) {
    TicketRequest request;
    Asked asked;
    for (const auto& [name, value] : options) Ask(name, value, asked, request.notes);
    request.mediaAsked = asked.mediumText;
    request.copies = JobCopies(asked.copies, copiesArgument);
    if (asked.medium || asked.orientation || asked.resolutionX > 0 || request.copies > 0)
        request.delta = DeltaTicket(asked, request.copies);
    return request;
}

QName ChosenOption(const Document& ticket, const QName& feature) {
    const Element* setting = ticket.root.FindChild("Feature", feature);
    const Element* option = setting ? setting->FirstChild("Option") : nullptr;
    return option ? option->NameAttribute() : QName{};
}

std::string ParameterValue(const Document& ticket, const QName& parameter) {
    const Element* setting = ticket.root.FindChild("ParameterInit", parameter);
    return setting ? setting->ValueText() : std::string();
}

namespace {

bool ToStream(const std::string& text, ComPtr<IStream>& stream) {
    return SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) &&
           SUCCEEDED(Runtime::Text::WriteWholeStream(stream.Get(), text)) &&
           SUCCEEDED(stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr));
}

// The calling thread in the multithreaded apartment while the owner lives:
// the ticket merge's streams are COM objects.
class Apartment {
public:
    Apartment() = default;
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;
    ~Apartment() {
        if (entered) CoUninitialize();
    }

    Runtime::Status Enter() {
        const HRESULT status = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (FAILED(status))
            return Runtime::Status(status,
                                   "cannot enter a COM apartment for the job's ticket: " + DescribeStatus(status));
        entered = true;
        return status;
    }

private:
    bool entered = false;
};

// The engine's merge: its text, for the pipeline, and the document that
// the text reads as.
struct MergedTicket {
    std::string text;
    Document document;
};

// The delta merged over the built-in printer's default ticket by the
// engine, at job scope. Gives the engine's status (S_PT_CONFLICT_RESOLVED
// when it resolved what the printer does not offer); a merge that fails is
// the job's failure.
Runtime::Status MergeTicket(const Document& delta, MergedTicket* merged) {
    Apartment apartment;
    BRINDLE_RETURN_IF_FAILED(apartment.Enter());
    Runtime::PrintTicket::PrinterFiles printer;
    if (const HRESULT status = Runtime::PrintTicket::FindPrinter(Runtime::PrintTicket::builtInPrinterName, &printer);
        FAILED(status))
        return Runtime::Status(status, "the printer's default ticket cannot be read: " + DescribeStatus(status));
    ComPtr<IStream> base, change, result;
    if (!ToStream(printer.defaultTicket, base) || !ToStream(Runtime::PrintTicket::WriteDocument(delta), change) ||
        FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &result)))
        return Runtime::Status(E_OUTOFMEMORY, "out of memory");
    const std::u16string name = Runtime::Text::ToUtf16(printer.name);
    HPTPROVIDER provider = nullptr;
    DWORD used = 0;
    if (const HRESULT status = PTOpenProviderEx(name.c_str(), 1, 1, &provider, &used); FAILED(status))
        return Runtime::Status(status, "cannot open the printer's ticket provider: " + DescribeStatus(status));
    BstrOwner error;
    const HRESULT status =
        PTMergeAndValidatePrintTicket(provider, base.Get(), change.Get(), kPTJobScope, result.Get(), error.Receive());
    PTCloseProvider(provider);
    if (FAILED(status)) {
        const std::string errorText =
            Runtime::Text::ToUtf8(std::u16string_view(error.Get(), SysStringLen(error.Get())));
        return Runtime::Status(status, "the job's options do not make a valid ticket: " + DescribeStatus(status) +
                                           (errorText.empty() ? "" : ": " + errorText));
    }
    result->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
    if (FAILED(Runtime::Text::ReadWholeStream(result.Get(), &merged->text)))
        return Runtime::Status(E_OUTOFMEMORY, "out of memory");
    if (const Runtime::Status read = Runtime::PrintTicket::ReadDocument(merged->text, &merged->document); read.Failed())
        return Runtime::Status(read.Code(), "the merged ticket cannot be read: " + read.Reason());
    return status;
}

// The ticket is handed over as a file: an anonymous one in memory, named
// through /proc, so that nothing is left behind on any exit.
class MemoryFile {
public:
    MemoryFile() = default;
    ~MemoryFile() {
        if (descriptor >= 0) close(descriptor);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    Runtime::Status Write(std::initializer_list<std::string_view> pieces) {
        descriptor = memfd_create("brindle-job", MFD_CLOEXEC);
        if (descriptor < 0) return Failure();
        for (std::string_view piece : pieces) {
            while (!piece.empty()) {
                const ssize_t wrote = write(descriptor, piece.data(), piece.size());
                if (wrote < 0 && errno == EINTR) continue;
                if (wrote <= 0) return Failure();
                piece.remove_prefix(static_cast<std::size_t>(wrote));
            }
        }
        return S_OK;
    }
    std::string Path() const { return "/proc/self/fd/" + std::to_string(descriptor); }

private:
    static Runtime::Status Failure() {
        return Runtime::Status(E_OUTOFMEMORY, "cannot hold the job's ticket or photo job in memory: " + std::string(std::strerror(errno)));
    }

    int descriptor = -1;
};

// The job's output is held in a private folder of the job's temporary
// folder and sent to standard output only once the whole job has printed:
// the stream's offset table and counts come last, and a device that got a
// cut-off stream from a failed job would take it for a whole one.
class HeldOutput {
public:
    HeldOutput() = default;
    ~HeldOutput() {
        if (!file.empty()) unlink(file.c_str());
        if (!folder.empty()) rmdir(folder.c_str());
    }
    HeldOutput(const HeldOutput&) = delete;
    HeldOutput& operator=(const HeldOutput&) = delete;

    Runtime::Status Make() {
        const char* temporary = std::getenv("TMPDIR");
        std::string pattern = std::string(temporary && *temporary ? temporary : "/tmp") + "/brindle-cups-XXXXXX";
        if (!mkdtemp(pattern.data()))
            return Runtime::Status(E_ACCESSDENIED, "cannot make a folder for the output in " +
                                                       pattern.substr(0, pattern.rfind('/')) + ": " +
                                                       std::strerror(errno));
        folder = pattern;
        file = folder + "/job.out";
        return S_OK;
    }
    const std::string& Path() const { return file; }
    // Copies the finished output to standard output.
    Runtime::Status Send() {
        const int input = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (input < 0) return ReadFault();
        // Gone from the folder now; the open descriptor keeps the bytes, so
        // that a cancel during the copy leaves nothing behind.
        unlink(file.c_str());
        rmdir(folder.c_str());
        file.clear();
        folder.clear();
        char chunk[256 * 1024];
        Runtime::Status sent;
        while (!sent.Failed()) {
            const ssize_t got = read(input, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got == 0) break;
            if (got < 0) {
                sent = ReadFault();
                break;
            }
            for (ssize_t done = 0; done < got && !sent.Failed();) {
                const ssize_t wrote = write(STDOUT_FILENO, chunk + done, static_cast<std::size_t>(got - done));
                if (wrote < 0 && errno == EINTR) continue;
                if (wrote <= 0)
                    sent = Runtime::Status(STG_E_WRITEFAULT, "cannot send the output to the printer: " +
                                                                 std::string(std::strerror(errno)));
                else
                    done += wrote;
            }
        }
        close(input);
        return sent;
    }

private:
    static Runtime::Status ReadFault() {
        return Runtime::Status(STG_E_READFAULT,
                               "cannot read the finished output: " + std::string(std::strerror(errno)));
    }

    std::string folder;
    std::string file;
};

// Says why the job cannot print, as CUPS reads it; the filter's exit status.
int ReportFailure(const Runtime::Status& failure) {
    std::fprintf(stderr, "ERROR: %s\n", failure.Reason().c_str());
    return 1;
}

int Usage() {
    std::fprintf(stderr,
                 "Usage: brindle-cups job-id user title copies options [file]\n"
                 "The CUPS filter of Brindle %s: CUPS runs it for jobs sent to a Brindle print queue.\n",
                 BRINDLE_VERSION);
    return 1;
}

// The filter's arguments as CUPS gives them (the title is not used).
struct JobArguments {
    std::string id;
    std::string user;
    std::string copies;
    std::string options;
    std::string file;  // "-": the job is on standard input
};

// False when argv is not what CUPS gives a filter.
bool ReadArguments(int argc, char** argv, JobArguments* job) {
    if (argc != 6 && argc != 7) return false;
    *job = JobArguments{argv[1], argv[2], argv[4], argv[5], argc == 7 ? argv[6] : "-"};
    return true;
}

// The job's ticket as the pipeline takes it, and the copies it asks for.
struct JobTicket {
    MemoryFile file;
    std::string path;  // empty: the printer's default ticket
    int copies = 0;
    std::string medium;  // the option the merged ticket chooses; empty: the printer's default
};

// The medium a ticket chooses, as the ticket's text names it; empty when
// it chooses none.
std::string MediumName(const Document& ticket) {
    const QName chosen = ChosenOption(ticket, pageMediaSize);
    return chosen.empty() ? std::string() : WrittenName(ticket, chosen);
}

// Says where the engine did not give the job what its options asked for.
void SayWhatWasResolved(const TicketRequest& request, const MergedTicket& merged, const Runtime::Status& mergeStatus) {
    const QName asked = ChosenOption(*request.delta, pageMediaSize);
    if (!asked.empty() && ChosenOption(merged.document, pageMediaSize) != asked) {
        const std::string medium = MediumName(merged.document);
        std::fprintf(stderr, "INFO: the printer does not offer the medium %s; the ticket engine chose %s\n",
                     request.mediaAsked.c_str(), medium.empty() ? "another" : medium.c_str());
    } else if (mergeStatus.Code() == S_PT_CONFLICT_RESOLVED) {
        std::fprintf(stderr,
                     "INFO: the printer does not offer every option asked for; the ticket engine resolved them\n");
    }
}

// With nothing asked, the pipeline takes the printer's default ticket.
// Otherwise the engine merges what is asked over it, and the merge is held
// in a memory file for the pipeline.
Runtime::Status MakeJobTicket(const TicketRequest& request, JobTicket* ticket) {
    ticket->copies = request.copies;
    if (!request.delta) return S_OK;
    MergedTicket merged;
    const Runtime::Status mergeStatus = MergeTicket(*request.delta, &merged);
    if (mergeStatus.Failed()) return mergeStatus;
    SayWhatWasResolved(request, merged, mergeStatus);
    BRINDLE_RETURN_IF_FAILED(ticket->file.Write({merged.text}));
    ticket->path = ticket->file.Path();
    if (!ParseCount(ParameterValue(merged.document, jobCopies), &ticket->copies)) ticket->copies = 0;
    ticket->medium = ChosenOption(merged.document, pageMediaSize).local;
    const std::string medium = MediumName(merged.document);
    std::fprintf(stderr, "DEBUG: brindle-cups: the job ticket asks for %s, %d %s\n",
                 medium.empty() ? "the default medium" : medium.c_str(), ticket->copies,
                 ticket->copies == 1 ? "copy" : "copies");
    return S_OK;
}

// The ticket chain runs as the submitting user when this process can act
// as that user: running as root, or as that very user. CUPS runs filters
// as its own unprivileged user, which cannot take another user's identity;
// the job then runs under the filter's user (an empty name here), with no
// more rights than CUPS gave the job.
std::string UserToActAs(const std::string& user) {
    const passwd* account = getpwnam(user.c_str());
    if (account && (geteuid() == 0 || account->pw_uid == geteuid())) return user;
    std::fprintf(stderr, "DEBUG: brindle-cups: %s cannot be acted as here; the job runs as uid %u\n", user.c_str(),
                 static_cast<unsigned>(geteuid()));
    return {};
}

// The pages the run has done, counted as they are done; CUPS is told of
// them (PAGE: lines, its page accounting) only once the output holding them
// has been sent.
struct PagesDone {
    std::atomic<unsigned> count{0};
};

// The print run as CUPS wants it: its message prefixes, and the pages done
// counted into `pages`.
PrintOptions CupsPrintOptions(const JobArguments& job, const JobTicket& ticket,
                              const std::shared_ptr<PagesDone>& pages) {
    PrintOptions options;
    options.job = job.file;
    options.ticket = ticket.path;
    options.user = UserToActAs(job.user);
    options.failurePrefix = "ERROR: ";
    options.cancelPrefix = "INFO: ";
    // CUPS sets the filter's environment; BRINDLE_TRACE in it
    // (cups-files.conf's SetEnv) is the way to a trace of the job.
    options.failureHint = "";
    options.outputHeld = true;
    options.pageDone = [pages](unsigned page) { pages->count = std::max(pages->count.load(), page); };
    return options;
}

// RunPrint leaves SIGINT and SIGTERM blocked, taken by a thread of its
// own; from here on a cancel ends the process at once, during the copy
// too.
void EndOnStopSignals() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
}

// Prints the job into the held output, and sends that on once the job has
// printed whole; then a PAGE: line with the copy count for each page sent.
// Sends the held output of a job that printed whole, then a PAGE: line
// with the copy count for each page sent.
int SendHeld(const std::string& jobId, unsigned pages, int copies, HeldOutput& output) {
    if (const Runtime::Status sent = output.Send(); sent.Failed()) return ReportFailure(sent);
    for (unsigned page = 1; page <= pages; ++page) std::fprintf(stderr, "PAGE: %u %d\n", page, copies);
    std::fprintf(stderr, "INFO: job %s printed\n", jobId.c_str());
    return 0;
}

int PrintHeld(const std::string& jobId, PrintOptions options, const PagesDone& pages, int copies,
              HeldOutput& output) {
    options.output = output.Path();
    // A cancel before the filter starts ends the process at once: the
    // folder, by then emptied of the output's temporary file, goes too.
    options.earlyStop = [folder = output.Path().substr(0, output.Path().rfind('/'))] { rmdir(folder.c_str()); };
    std::fprintf(stderr, "INFO: printing job %s\n", jobId.c_str());
    if (RunPrint(options) != 0) return 1;
    EndOnStopSignals();
    return SendHeld(jobId, pages.count, copies, output);
}

// The job's first bytes, without taking them from standard input: a photo
// on standard input is read whole here anyway, an XPS job never is.
std::string ReadAll(const std::string& file) {
    std::string bytes;
    const int input = file == "-" ? STDIN_FILENO : open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (input < 0) return bytes;
    // A file (as CUPS and the printer application give a job) gets room for
    // all of it at once, so that a photo of megabytes is not copied as the
    // text grows.
    struct stat status {};
    if (fstat(input, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
        bytes.reserve(static_cast<std::size_t>(status.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(input, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    if (input != STDIN_FILENO) close(input);
    return bytes;
}

// A photo job: CUPS names the type in CONTENT_TYPE. Nothing for any other.
std::optional<PhotoFormat> PhotoJobFormat() {
    const char* type = std::getenv("CONTENT_TYPE");
    const std::string_view named = type ? type : "";
    if (named == "image/jpeg") return PhotoFormat::Jpeg;
    if (named == "image/png") return PhotoFormat::Png;
    return std::nullopt;
}

// The photo as an XPS job in memory, on the medium the ticket chose (the
// printer's default when it chose none), placed as print-scaling asks.
Runtime::Status MakePhotoPrint(const JobArguments& job, PhotoFormat format, const OptionList& options,
                               const JobTicket& ticket, MemoryFile* package) {
    const std::string photo = ReadAll(job.file);
    if (PhotoFormatOf(photo) != format)
        return Runtime::Status(WINCODEC_ERR_BADHEADER, "the job is sent as a photo but is no JPEG or PNG file");
    Scaling scaling = Scaling::Auto;
    for (const auto& [name, value] : options) {
        if (name == "print-scaling") {
            if (const auto asked = ParseScaling(value)) scaling = *asked;
            else std::fprintf(stderr, "INFO: print-scaling %s is not known; the photo is placed automatically\n", value.c_str());
        } else if (name == "fit-to-page" && value == "true") {
            scaling = Scaling::Fit;
        }
    }
    const std::vector<Runtime::PrintTicket::PrinterSummary> printers = Runtime::PrintTicket::ListPrinters();
    const auto printer = std::find_if(printers.begin(), printers.end(), [](const auto& p) { return p.builtIn; });
    if (printer == printers.end() || printer->media.empty())
        return Runtime::Status(E_FAIL, "the printer offers no medium to print the photo on");
    // The summary writes the option's name with its prefix ("psk:ISOA4").
    const auto local = [](const std::string& name) { return name.substr(name.find(':') + 1); };
    auto medium = std::find_if(printer->media.begin(), printer->media.end(), [&](const auto& m) {
        return ticket.medium.empty() ? m.isDefault : local(m.name) == ticket.medium;
    });
    if (medium == printer->media.end()) medium = printer->media.begin();
    PhotoPackage xps;
    BRINDLE_RETURN_IF_FAILED(MakePhotoJob(photo, format, medium->width, medium->height, scaling, &xps));
    std::fprintf(stderr, "DEBUG: brindle-cups: the photo is printed on %s\n", medium->name.c_str());
    return package->Write({xps.head, photo, xps.tail});
}

// A job of pixels: PWG or Apple raster sent as it is, or CUPS raster that
// cups-filters made of the job. CUPS names the job's own type in
// CONTENT_TYPE for every filter of a chain, so a type that is not one the
// filter reads itself (XPS, JPEG, PNG) means raster from a filter before.
bool IsRasterJob() {
    const char* type = std::getenv("CONTENT_TYPE");
    const std::string_view named = type ? type : "";
    return !named.empty() && named != "application/vnd.ms-xpsdocument" && named != "application/oxps" &&
           named != "image/jpeg" && named != "image/png";
}

// The first bytes of a job, read for a raster stream's sync word.
std::string ReadHead(int input, std::size_t count) {
    std::string head(count, '\0');
    std::size_t got = 0;
    while (got < count) {
        const ssize_t read_now = read(input, head.data() + got, count - got);
        if (read_now < 0 && errno == EINTR) continue;
        if (read_now <= 0) break;
        got += static_cast<std::size_t>(read_now);
    }
    head.resize(got);
    return head;
}

volatile std::sig_atomic_t rasterStopSignal = 0;

// Encodes the raster pages straight into the held output and sends it once
// every page is in; a stop signal ends the job between rows with nothing
// sent, and the held output goes with it.
int PrintRasterHeld(const JobArguments& job, int copies, HeldOutput& output) {
    rasterStopSignal = 0;
    struct sigaction stop {};
    stop.sa_handler = [](int signal) { rasterStopSignal = signal; };
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);

    std::fprintf(stderr, "INFO: printing job %s\n", job.id.c_str());
    const int input = job.file == "-" ? STDIN_FILENO : open(job.file.c_str(), O_RDONLY | O_CLOEXEC);
    if (input < 0) return ReportFailure(Runtime::Status(E_ACCESSDENIED, "cannot open " + job.file + ": " + std::strerror(errno)));
    const int held = open(output.Path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (held < 0) {
        if (input != STDIN_FILENO) close(input);
        return ReportFailure(Runtime::Status(E_ACCESSDENIED, "cannot make the held output: " + std::string(std::strerror(errno))));
    }
    unsigned pages = 0;
    Runtime::Status printed;
    {
        RasterStreamWriter writer(held);
        printed = PrintRaster(input, ReadHead(input, 8), writer, copies, [] { return rasterStopSignal != 0; },
                              [&pages](unsigned page) { pages = page; });
    }
    close(held);
    if (input != STDIN_FILENO) close(input);
    if (rasterStopSignal != 0) {
        std::fprintf(stderr, "INFO: the job was cancelled; nothing was sent\n");
        return 128 + rasterStopSignal;
    }
    if (printed.Failed()) {
        ReportFailure(printed);
        std::fprintf(stderr, "ERROR: the job failed: %s\n", DescribeStatus(printed.Code()).c_str());
        return 1;
    }
    return SendHeld(job.id, pages, copies, output);
}

}  // namespace

// Descriptors 0 to 2 as a filter needs them. One that is closed would be
// taken by the next file opened (the ticket's memory file, the job's
// output), which would then receive what is written to it: each closed one
// is opened on /dev/null. Standard output must be open for writing, as the
// printer's stream goes there; false, with the reason said, when it is not.
bool SettleStandardDescriptors() {
    bool outputClosed = false;
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
        outputClosed = outputClosed || descriptor == STDOUT_FILENO;
        // The lowest free descriptor: this one, as the lower ones are open.
        const int opened = open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
        if (opened != descriptor) {
            if (opened >= 0) close(opened);
            return false;
        }
    }
    const int mode = fcntl(STDOUT_FILENO, F_GETFL);
    if (outputClosed || mode == -1 || (mode & O_ACCMODE) == O_RDONLY) {
        std::fprintf(stderr, "ERROR: standard output is %s: the printer's stream has nowhere to go\n",
                     outputClosed ? "closed" : "not open for writing");
        return false;
    }
    return true;
}

int RunFilter(int argc, char** argv) {
    if (!SettleStandardDescriptors()) return 1;
    JobArguments job;
    if (!ReadArguments(argc, argv, &job)) return Usage();
    std::fprintf(stderr, "DEBUG: brindle-cups: job %s for %s, copies %s, options: %s\n", job.id.c_str(),
                 job.user.c_str(), job.copies.c_str(), job.options.c_str());

    const OptionList parsedOptions = ParseOptions(job.options);
    const TicketRequest request = MakeTicketRequest(parsedOptions, job.copies);
    for (const std::string& note : request.notes) std::fprintf(stderr, "INFO: %s\n", note.c_str());
    JobTicket ticket;
    if (const Runtime::Status made = MakeJobTicket(request, &ticket); made.Failed()) return ReportFailure(made);

    if (IsRasterJob()) {
        HeldOutput output;
        if (const Runtime::Status made = output.Make(); made.Failed()) return ReportFailure(made);
        return PrintRasterHeld(job, std::max(ticket.copies, 1), output);
    }

    const auto pages = std::make_shared<PagesDone>();
    PrintOptions options = CupsPrintOptions(job, ticket, pages);
    MemoryFile photoJob;
    if (const std::optional<PhotoFormat> photo = PhotoJobFormat()) {
        if (const Runtime::Status made = MakePhotoPrint(job, *photo, parsedOptions, ticket, &photoJob); made.Failed())
            return ReportFailure(made);
        options.job = photoJob.Path();
    }
    HeldOutput output;
    if (const Runtime::Status made = output.Make(); made.Failed()) return ReportFailure(made);
    return PrintHeld(job.id, options, *pages, std::max(ticket.copies, 1), output);
}

}  // namespace Brindle::Cli::Cups
