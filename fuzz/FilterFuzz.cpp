// Any bytes as a whole print job: the filter, as the pipeline manager runs
// it, takes the package's pages, draws them and writes the output stream.
// The job is printed on a printer of one tiny medium (1 x 1 in at 36 dpi),
// so that a page costs an iteration little. A broken job must end with a
// failed status, never crash, hang or report success over a stream it left
// unfinished.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "HostPipeline.h"
#include "OutputStreamReader.h"
#include "platform/Pipeline.h"
#include "runtime/com/RuntimeObject.h"
#include "runtime/pipeline/XpsJob.h"
#include "runtime/security/TokenTable.h"

// Drives the filter end to end over fuzzed bytes. Each iteration writes the input into one memory
// file and opens it as an XPS job. It then builds a property bag for the tiny printer and an
// output stream over a second memory file, gets the filter from the exported class factory, and
// runs InitializeFilter and then StartOperation. ConfigureTinyPrinter and UserToken set up
// process-wide state on the first iteration, and later iterations reuse it. A failing status from
// the filter is accepted; a reported success aborts unless the stream says it is closed and
// OutputIsWhole can read it back.
extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object);

namespace {

using namespace Brindle;

// The filter's class ID, as a pipeline configuration names it.
constexpr CLSID filterClass{0xA2EAF90C, 0xC168, 0x491D, {0x8C, 0xE8, 0x68, 0x40, 0x99, 0x9A, 0x59, 0xE4}};

// The same name is used for the printer's folder under printers/ and for the printer the property
// bag is made for.
constexpr const char* printerName = "Fuzz Tiny";

// The namespace declarations and version attribute shared by the root elements of the capabilities
// and the ticket.
#define FUZZ_PSF "xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" " \
                 "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" " \
                 "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" " \
                 "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" version=\"1\""
// The argument must be a string literal, because it is joined to the element by literal
// concatenation at compile time.
#define FUZZ_INTEGER(value) "<psf:Value xsi:type=\"xsd:integer\">" value "</psf:Value>"
// 25400 micrometres is 1 inch, which gives the 1 x 1 in medium.
#define FUZZ_MEDIUM                                                                                             \
    "<psf:ScoredProperty name=\"psk:MediaSizeWidth\">" FUZZ_INTEGER("25400") "</psf:ScoredProperty>"          \
    "<psf:ScoredProperty name=\"psk:MediaSizeHeight\">" FUZZ_INTEGER("25400") "</psf:ScoredProperty>"
// 36 dots per inch in both directions, so a full 1 in page is 36 x 36 pixels.
#define FUZZ_RESOLUTION                                                                                         \
    "<psf:ScoredProperty name=\"psk:ResolutionX\">" FUZZ_INTEGER("36") "</psf:ScoredProperty>"                \
    "<psf:ScoredProperty name=\"psk:ResolutionY\">" FUZZ_INTEGER("36") "</psf:ScoredProperty>"
#define FUZZ_PICK_ONE \
    "<psf:Property name=\"psf:SelectionType\"><psf:Value xsi:type=\"xsd:QName\">psk:PickOne</psf:Value></psf:Property>"

// Offers one medium, two orientations, one resolution and 1 to 3 copies, so every combination
// stays a tiny page.
constexpr const char* capabilities =
    "<psf:PrintCapabilities " FUZZ_PSF ">"
    "<psf:Feature name=\"psk:PageMediaSize\">" FUZZ_PICK_ONE
    "<psf:Option name=\"psk:Tiny\" constrained=\"psk:None\">" FUZZ_MEDIUM "</psf:Option></psf:Feature>"
    "<psf:Feature name=\"psk:PageOrientation\">" FUZZ_PICK_ONE
    "<psf:Option name=\"psk:Portrait\" constrained=\"psk:None\"/>"
    "<psf:Option name=\"psk:Landscape\" constrained=\"psk:None\"/></psf:Feature>"
    "<psf:Feature name=\"psk:PageResolution\">" FUZZ_PICK_ONE
    "<psf:Option constrained=\"psk:None\">" FUZZ_RESOLUTION "</psf:Option></psf:Feature>"
    "<psf:ParameterDef name=\"psk:JobCopiesAllDocuments\">"
    "<psf:Property name=\"psf:DataType\"><psf:Value xsi:type=\"xsd:QName\">xsd:integer</psf:Value></psf:Property>"
    "<psf:Property name=\"psf:MinValue\">" FUZZ_INTEGER("1") "</psf:Property>"
    "<psf:Property name=\"psf:MaxValue\">" FUZZ_INTEGER("3") "</psf:Property>"
    "<psf:Property name=\"psf:DefaultValue\">" FUZZ_INTEGER("1") "</psf:Property>"
    "</psf:ParameterDef></psf:PrintCapabilities>";

// Picks the single medium, portrait, the single resolution and one copy.
constexpr const char* defaultTicket =
    "<psf:PrintTicket " FUZZ_PSF ">"
    "<psf:ParameterInit name=\"psk:JobCopiesAllDocuments\">" FUZZ_INTEGER("1") "</psf:ParameterInit>"
    "<psf:Feature name=\"psk:PageMediaSize\"><psf:Option name=\"psk:Tiny\">" FUZZ_MEDIUM "</psf:Option></psf:Feature>"
    "<psf:Feature name=\"psk:PageOrientation\"><psf:Option name=\"psk:Portrait\"/></psf:Feature>"
    "<psf:Feature name=\"psk:PageResolution\"><psf:Option>" FUZZ_RESOLUTION "</psf:Option></psf:Feature>"
    "</psf:PrintTicket>";

// The stream the filter wrote, as `brindle inspect` reads it.
bool OutputIsWhole(int descriptor) {
    // The size comes from fstat, and pread reads from offset 0 without moving the descriptor's
    // offset, so the read does not depend on where the writer left it.
    struct stat status {};
    if (fstat(descriptor, &status) != 0) return false;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(status.st_size));
    // A short read counts as not whole, rather than passing a truncated stream to the reader.
    if (pread(descriptor, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) return false;
    Cli::StreamContents contents;
    Cli::StreamFault fault;
    // On failure, prints the field, offset and message from fault, so the caller's abort comes
    // with a reason.
    if (Cli::ReadOutputStream(bytes, contents, fault)) return true;
    std::fprintf(stderr, "the output stream is not whole: %s at %llu: %s\n", fault.field.c_str(),
                 static_cast<unsigned long long>(fault.offset), fault.message.c_str());
    return false;
}

// A configuration folder that holds the tiny printer only.
void ConfigureTinyPrinter() {
    // The lambda runs only on the first call, so every iteration shares one folder.
    static const bool done = [] {
        // mkdtemp rewrites the XXXXXX in place, so the name must be a writable array.
        char folder[] = "/tmp/brindle-filter-fuzz-XXXXXX";
        if (!mkdtemp(folder)) std::abort();
        const std::filesystem::path printer = std::filesystem::path(folder) / "printers" / printerName;
        std::filesystem::create_directories(printer);
        // Each temporary ofstream is flushed and closed at the end of its statement, so both files
        // are complete before the variable points at the folder.
        std::ofstream(printer / "capabilities.xml") << capabilities;
        std::ofstream(printer / "ticket.xml") << defaultTicket;
        // The third argument 1 overwrites any value the environment already holds.
        setenv("BRINDLE_CONFIG_DIR", folder, 1);
        // Gone with the process, so that replays leave nothing in /tmp.
        std::atexit([] { std::filesystem::remove_all(std::getenv("BRINDLE_CONFIG_DIR")); });
        return true;
    }();
    (void)done;
}

// Made once for the effective user and shared by every iteration's property bag; a failure aborts,
// since no job could run without it.
HANDLE UserToken() {
    static const HANDLE token = [] {
        HANDLE made = nullptr;
        if (FAILED(Runtime::Tokens::CreateUserToken(geteuid(), &made))) std::abort();
        return made;
    }();
    return token;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Fuzz::EnterApartment();
    ConfigureTinyPrinter();
    // Made once and refilled on each iteration, so their paths stay the same.
    static Fuzz::MemoryFile input;
    static Fuzz::MemoryFile output;
    // The output is emptied so that a previous iteration's stream cannot pass this iteration's
    // checks.
    if (!input.Replace(data, size) || !output.Replace(nullptr, 0)) return 0;

    std::unique_ptr<Runtime::Pipeline::XpsJob> job;
    // A package the job cannot open is an accepted outcome and ends the iteration quietly.
    if (Runtime::Pipeline::XpsJob::Open(input.Path(), &job).Failed()) return 0;
    ComPtr<IPrintPipelinePropertyBag> bag;
    // The bag is built from fixed data only, so a failure here is a harness fault and aborts.
    if (Runtime::Pipeline::CreatePropertyBag({printerName, "", UserToken()}, &bag).Failed()) std::abort();
    // The output stream writes to the descriptor and leaves it open.
    const int descriptor = open(output.Path().c_str(), O_RDWR | O_CLOEXEC);
    if (descriptor < 0) std::abort();
    ComPtr<IPrintWriteStream> writer;
    if (FAILED(Runtime::Pipeline::CreateOutputStream(descriptor, &writer))) std::abort();

    {
        ComPtr<IClassFactory> factory;
        ComPtr<IPrintPipelineFilter> filter;
        ComPtr<IXpsDocumentProvider> reader;
        // Each step runs only after the previous one succeeded, and a failure in any of the three
        // aborts.
        HRESULT status = DllGetClassObject(filterClass, IID_IClassFactory, factory.AsOut());
        if (SUCCEEDED(status)) status = factory->CreateInstance(nullptr, IID_IPrintPipelineFilter, filter.AsOut());
        if (SUCCEEDED(status)) status = job->CreateDocumentProvider(&reader);
        if (FAILED(status)) std::abort();
        // The communicator gives the filter the job's document reader and the output writer.
        auto communicator = Runtime::MakeRuntimeObject<Cli::FilterCommunicator>(reader, writer);
        auto control = Runtime::MakeRuntimeObject<Cli::PassiveManagerControl>();
        // A refused initialization is an accepted ending; StartOperation runs only after it
        // succeeds.
        if (SUCCEEDED(filter->InitializeFilter(communicator.Get(), bag.Get(), control.Get()))) {
            const HRESULT finished = filter->StartOperation();
            // Success means a whole stream: the filter closed its output,
            // and the stream reads back.
            ComPtr<Runtime::Pipeline::IOutputState> state;
            // If the writer does not expose IOutputState, the As call fails and the closed check
            // is skipped.
            if (SUCCEEDED(finished) && SUCCEEDED(writer.As(state)) && !state->IsClosed()) {
                std::fprintf(stderr, "the filter reported success over an unfinished output\n");
                std::abort();
            }
            // Even a closed stream must also parse as a whole output stream.
            if (SUCCEEDED(finished) && !OutputIsWhole(descriptor)) std::abort();
        }
        // Clears any error information the filter left on the thread, so it does not carry into
        // the next iteration.
        SetErrorInfo(0, nullptr);
    }
    // Releases the writer before closing the descriptor it writes to.
    writer.Reset();
    close(descriptor);
    return 0;
}
