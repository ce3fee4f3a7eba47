/*
 * Finds a printer's two documents, either read from its folder under the printers directory or
 * taken from the compiled-in built-in printer, and turns them into summaries for listing.
 * FindPrinter checks the name and prefers a configured folder over the built-in documents.
 * ListPrinters calls FindPrinter for each name ConfiguredNames returns, plus the built-in name,
 * and Summarize loads each result into Capabilities to pick out media, orientations, resolutions
 * and copies. A printer whose files cannot be read or loaded still appears in the list, with its
 * name and an error.
 */
#include "printticket/PrinterStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/Codes.h"
#include "printticket/BuiltInPrinter.h"

namespace Brindle::Runtime::PrintTicket {
namespace {

using PrintTicket::Element;
using PrintTicket::Keyword;

// A printer name becomes one folder name: nothing that could reach outside
// the printers folder.
bool IsPlainName(const std::string& name) {
    // Refusing "." and ".." and any '/' keeps PrintersDirectory() + "/" + name exactly one level
    // deep; an embedded NUL is refused because c_str() would cut the path short there.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Only the errno values callers tell apart are mapped: a missing path and a non-directory path
// component both read as file not found, and everything else becomes E_FAIL.
HRESULT ErrnoStatus(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR: return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    case EACCES:
    case EPERM: return E_ACCESSDENIED;
    case ENOMEM: return E_OUTOFMEMORY;
    default: return E_FAIL;
    }
}

// content is cleared only once the file is open and known to be regular, so an open or type
// failure leaves it untouched, while a read error can leave part of the file in it.
HRESULT ReadFile(const std::string& path, std::string* content) {
    // O_NONBLOCK: a FIFO or device in the configuration is refused below
    // rather than waited on in open().
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (descriptor < 0) return ErrnoStatus(errno);
    struct stat status{};
    // Anything but a regular file, such as a directory, FIFO or device, is reported as not found
    // rather than read.
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(descriptor);
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    content->clear();
    char buffer[16384];
    for (;;) {
        const ssize_t count = read(descriptor, buffer, sizeof buffer);
        if (count < 0) {
            // A read interrupted by a signal is retried rather than treated as a failure.
            if (errno == EINTR) continue;
            // The status is taken before close(), which may overwrite errno.
            const HRESULT failure = ErrnoStatus(errno);
            close(descriptor);
            return failure;
        }
        if (count == 0) break;
        content->append(buffer, static_cast<std::size_t>(count));
    }
    close(descriptor);
    return S_OK;
}

// stat() follows symbolic links, so a link to a folder counts as a folder; on failure errno is
// left set, and FindPrinter reads it.
bool IsDirectory(const std::string& path) {
    struct stat status{};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Subfolder names that pass IsPlainName; an unopenable printers directory gives an empty list
// rather than an error, and the files inside each folder are not checked until FindPrinter.
std::vector<std::string> ConfiguredNames() {
    std::vector<std::string> names;
    DIR* folder = opendir(PrintersDirectory().c_str());
    if (!folder) return names;
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (IsPlainName(name) && IsDirectory(PrintersDirectory() + "/" + name)) names.push_back(name);
    }
    closedir(folder);
    // readdir() returns entries in no set order, so sorting gives the list a stable order.
    std::sort(names.begin(), names.end());
    return names;
}

// The psf:Value text of the psk:DisplayName property, or empty when either element is absent.
std::string DisplayNameOf(const Element& element) {
    const Element* property = element.FindChild("Property", Keyword("DisplayName"));
    return property ? property->ValueText() : std::string();
}

// A missing scored property and text that does not parse both give 0, so a summary cannot tell an
// absent value from zero.
long long IntegerOf(const Element& option, const char* scoredProperty) {
    const Element* property = option.FindChild("ScoredProperty", Keyword(scoredProperty));
    if (!property) return 0;
    return PrintTicket::ParseInteger(property->ValueText()).value_or(0);
}

// A name as the printer's own document writes it.
std::string NameIn(const PrintTicket::Document& document, const PrintTicket::QName& name) {
    if (name.uri != PrintTicket::frameworkUri && name.uri != PrintTicket::keywordsUri)
        for (const auto& [uri, prefix] : document.prefixes)
            if (uri == name.uri) return prefix + ":" + name.local;
    return PrintTicket::DisplayName(name);
}

PrinterSummary Summarize(const PrinterFiles& files) {
    PrinterSummary summary;
    summary.name = files.name;
    summary.builtIn = files.builtIn;
    PrintTicket::Capabilities capabilities;
    if (const Status loaded = capabilities.Load(files.capabilities, files.defaultTicket); loaded.Failed()) {
        summary.error = loaded.Reason();
        return summary;
    }

    if (const Element* sizes = capabilities.Feature(Keyword("PageMediaSize"))) {
        // isDefault compares addresses, so it is true only when DefaultOption returns this very
        // Option element inside sizes->children.
        const Element* chosen = capabilities.DefaultOption(Keyword("PageMediaSize"));
        for (const Element& option : sizes->children) {
            if (!option.Is("Option")) continue;
            summary.media.push_back(MediaSummary{NameIn(capabilities.Description(), option.NameAttribute()),
                                                 DisplayNameOf(option), IntegerOf(option, "MediaSizeWidth"),
                                                 IntegerOf(option, "MediaSizeHeight"), &option == chosen});
        }
    }
    // Orientations and resolutions keep document order and take only psf:Option children; a
    // missing feature leaves its list empty.
    if (const Element* orientation = capabilities.Feature(Keyword("PageOrientation")))
        for (const Element& option : orientation->children)
            if (option.Is("Option")) summary.orientations.push_back(NameIn(capabilities.Description(), option.NameAttribute()));
    if (const Element* resolution = capabilities.Feature(Keyword("PageResolution")))
        for (const Element& option : resolution->children)
            if (option.Is("Option"))
                summary.resolutions.emplace_back(IntegerOf(option, "ResolutionX"), IntegerOf(option, "ResolutionY"));
    // hasCopies is set only when the printer declares the parameter; otherwise copies keeps its
    // default value.
    if (const PrintTicket::ParameterRange* copies = capabilities.Parameter(Keyword("JobCopiesAllDocuments"))) {
        summary.hasCopies = true;
        summary.copies = *copies;
    }
    return summary;
}

}  // namespace

// An unset or empty BRINDLE_CONFIG_DIR both fall back to /etc/brindle; set to /opt/x, it gives
// /opt/x/printers. The variable is read on every call.
std::string PrintersDirectory() {
    const char* configured = std::getenv("BRINDLE_CONFIG_DIR");
    return std::string(configured && *configured ? configured : "/etc/brindle") + "/printers";
}

HRESULT FindPrinter(const std::string& name, PrinterFiles* printer) {
    if (!IsPlainName(name)) return HRESULT_FROM_WIN32(ERROR_INVALID_PRINTER_NAME);
    const std::string folder = PrintersDirectory() + "/" + name;
    // errno is cleared so that the EACCES test below sees only what IsDirectory's stat() left.
    errno = 0;
    if (IsDirectory(folder)) {
        PrinterFiles files;
        files.name = name;
        // Both files must be read; the first failure returns with *printer untouched, since files
        // stays local until both reads succeed.
        if (const HRESULT status = ReadFile(folder + "/capabilities.xml", &files.capabilities); FAILED(status))
            return status;
        if (const HRESULT status = ReadFile(folder + "/ticket.xml", &files.defaultTicket); FAILED(status))
            return status;
        *printer = std::move(files);
        return S_OK;
    }
    // A folder that cannot be looked at is not taken for an absent one.
    if (errno == EACCES) return E_ACCESSDENIED;
    // Reached only when the folder is not a directory that can be seen, so a configured folder of
    // the built-in name always takes the built-in documents' place.
    if (name == builtInPrinterName) {
        *printer = PrinterFiles{name, std::string(BuiltIn::capabilities, BuiltIn::capabilitiesSize),
                                std::string(BuiltIn::defaultTicket, BuiltIn::defaultTicketSize), true};
        return S_OK;
    }
    return HRESULT_FROM_WIN32(ERROR_INVALID_PRINTER_NAME);
}

std::vector<PrinterSummary> ListPrinters() {
    std::vector<PrinterSummary> printers;
    std::vector<std::string> names = ConfiguredNames();
    // The built-in name is put at the front only when no folder has that name; a configured one
    // keeps its sorted place.
    if (std::find(names.begin(), names.end(), builtInPrinterName) == names.end())
        names.insert(names.begin(), builtInPrinterName);
    for (const std::string& name : names) {
        PrinterFiles files;
        if (const HRESULT status = FindPrinter(name, &files); FAILED(status)) {
            PrinterSummary summary;
            summary.name = name;
            char text[64];
            // 64 bytes hold the fixed text plus the eight hex digits of the status.
            std::snprintf(text, sizeof text, "its files cannot be read (0x%08X)", static_cast<unsigned>(status));
            summary.error = text;
            printers.push_back(std::move(summary));
            continue;
        }
        printers.push_back(Summarize(files));
    }
    return printers;
}

}  // namespace Brindle::Runtime::PrintTicket
