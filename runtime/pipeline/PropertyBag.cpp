// The job's property bag and what it carries: the per-user default ticket,
// the printer's name, the user's token, and the rasterization service.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "com/RuntimeObject.h"
#include "pipeline/XpsJob.h"
#include "platform/Rasterization.h"
#include "printticket/PrinterStore.h"
#include "raster/RasterizationFactory.h"
#include "com/StreamText.h"

namespace Brindle::Runtime::Pipeline {
namespace {

// Larger ticket files are refused rather than read whole.
constexpr off_t maximumTicketSize = 16 * 1024 * 1024;

// Reads a shared, unchanging text. Each stream keeps its own position, so streams from one factory
// never disturb each other.
class TextReadStream final : public RuntimeObject<IPrintReadStream> {
public:
    explicit TextReadStream(std::shared_ptr<const std::string> text) : text(std::move(text)) {}

    HRESULT Seek(LONG64 offset, DWORD origin, ULONG64* newPosition) override {
        LONG64 base = 0;
        if (origin == STREAM_SEEK_CUR) base = static_cast<LONG64>(position);
        else if (origin == STREAM_SEEK_END) base = static_cast<LONG64>(text->size());
        else if (origin != STREAM_SEEK_SET) return STG_E_INVALIDFUNCTION;
        // Seeking past the end is allowed; a later read then gives nothing and reports end of
        // file.
        if (base + offset < 0) return STG_E_INVALIDFUNCTION;
        position = static_cast<ULONG64>(base + offset);
        if (newPosition) *newPosition = position;
        return S_OK;
    }

    HRESULT ReadBytes(void* buffer, ULONG count, ULONG* read, BOOL* endOfFile) override {
        if (!read || !endOfFile || (!buffer && count > 0)) return E_POINTER;
        // `left` guards against a position beyond the text, and `taken` is at most `count`, so it
        // fits a ULONG. For example, 10 bytes at position 8 with count 5 give 2 bytes and end of
        // file.
        const ULONG64 left = position < text->size() ? text->size() - position : 0;
        const ULONG taken = static_cast<ULONG>(left < count ? left : count);
        if (taken > 0) std::memcpy(buffer, text->data() + position, taken);
        position += taken;
        *read = taken;
        *endOfFile = position >= text->size() ? TRUE : FALSE;
        return S_OK;
    }

private:
    std::shared_ptr<const std::string> text;
    ULONG64 position = 0;
};

// Holds one copy of the ticket; each GetStream gives a new stream starting at offset 0.
class TicketFactory final : public RuntimeObject<IPrintReadStreamFactory> {
public:
    explicit TicketFactory(std::string ticket) : ticket(std::make_shared<const std::string>(std::move(ticket))) {}
    HRESULT GetStream(IPrintReadStream** stream) override {
        if (!stream) return E_POINTER;
        *stream = MakeRuntimeObject<TextReadStream>(ticket).Detach();
        return *stream ? S_OK : E_OUTOFMEMORY;
    }

private:
    std::shared_ptr<const std::string> ticket;
};

// Deep-copies the value: BSTRs are duplicated with their length, interfaces gain a reference, and
// the listed small scalars are copied through ulVal. Any other type is refused, so the bag only
// ever holds these kinds.
HRESULT CopyVariant(const VARIANT& from, VARIANT* to) {
    VariantInit(to);
    switch (from.vt) {
    case VT_BSTR:
        to->bstrVal = from.bstrVal ? SysAllocStringLen(from.bstrVal, SysStringLen(from.bstrVal)) : nullptr;
        if (from.bstrVal && !to->bstrVal) return E_OUTOFMEMORY;
        break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
        to->punkVal = from.punkVal;
        if (to->punkVal) to->punkVal->AddRef();
        break;
    case VT_EMPTY:
    case VT_I4:
    case VT_UI4:
    case VT_R4:
    case VT_BOOL:
        to->ulVal = from.ulVal;
        break;
    default:
        return DISP_E_BADVARTYPE;
    }
    // vt is set last, so a failed BSTR copy leaves `to` as VT_EMPTY from VariantInit, and clearing
    // it releases nothing.
    to->vt = from.vt;
    return S_OK;
}

class PropertyBag final : public RuntimeObject<IPrintPipelinePropertyBag> {
public:
    // Releases every stored BSTR and interface reference.
    ~PropertyBag() override {
        for (auto& [name, value] : values) VariantClear(&value);
    }

    HRESULT AddProperty(LPCWSTR name, const VARIANT* value) override {
        if (!name || !value) return E_POINTER;
        // The copy is made before the lock is taken. An existing entry has its old value cleared
        // and is overwritten, so the last value added for a name wins.
        VARIANT copy;
        if (const HRESULT status = CopyVariant(*value, &copy); FAILED(status)) return status;
        std::lock_guard guard(lock);
        auto [entry, added] = values.try_emplace(std::u16string(name), copy);
        if (!added) {
            VariantClear(&entry->second);
            entry->second = copy;
        }
        return S_OK;
    }

    HRESULT GetProperty(LPCWSTR name, VARIANT* value) override {
        if (!name || !value) return E_POINTER;
        VariantInit(value);
        std::lock_guard guard(lock);
        const auto found = values.find(name);
        // An unknown name gives E_INVALIDARG and leaves `value` empty. A found value is copied, so
        // the caller owns it and must clear it.
        if (found == values.end()) return E_INVALIDARG;
        return CopyVariant(found->second, value);
    }

private:
    std::mutex lock;
    std::map<std::u16string, VARIANT> values;
};

Status ReadTicketFile(const std::string& path, std::string* ticket) {
    // O_NONBLOCK: a FIFO or device named as the ticket is refused below
    // rather than waited on in open().
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat status {};
    // Fails for an open error, a stat failure, anything but a regular file, or a size above the
    // limit. The file is closed before the reason is built.
    if (file < 0 || fstat(file, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > maximumTicketSize) {
        const int error = errno;
        const bool tooLarge = file >= 0 && S_ISREG(status.st_mode);
        const bool folder = file >= 0 && !tooLarge;
        if (file >= 0) close(file);
        std::string reason = "cannot read the ticket " + path + ": " +
                             (tooLarge ? "it is larger than 16 MiB" : folder ? "it is not a regular file" : std::strerror(error));
        // Only open errors map to specific statuses: a missing file gives ERROR_FILE_NOT_FOUND and
        // a denied one gives E_ACCESSDENIED. Everything else gives E_INVALIDARG.
        if (file < 0 && error == ENOENT) return Status(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), std::move(reason));
        if (file < 0 && error == EACCES) return Status(E_ACCESSDENIED, std::move(reason));
        return Status(E_INVALIDARG, std::move(reason));
    }
    // Reads up to the size that stat reported, retrying on EINTR. A file that shrinks stops at end
    // of file, and the buffer is cut to what arrived.
    ticket->resize(static_cast<std::size_t>(status.st_size));
    std::size_t done = 0;
    while (done < ticket->size()) {
        const ssize_t got = read(file, ticket->data() + done, ticket->size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    close(file);
    ticket->resize(done);
    return S_OK;
}

HRESULT AddObject(PropertyBag& bag, LPCWSTR name, IUnknown* object) {
    // A null object is taken as a failed MakeRuntimeObject, hence out of memory. AddProperty adds
    // its own reference and leaves the caller's in place.
    if (!object) return E_OUTOFMEMORY;
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_UNKNOWN;
    value.punkVal = object;
    return bag.AddProperty(name, &value);
}

}  // namespace

Status CreatePropertyBag(const JobProperties& properties, IPrintPipelinePropertyBag** result) {
    if (!result) return E_POINTER;
    *result = nullptr;

    const std::string printerName =
        properties.printerName.empty() ? std::string(PrintTicket::builtInPrinterName) : properties.printerName;
    PrintTicket::PrinterFiles printer;
    if (const HRESULT status = PrintTicket::FindPrinter(printerName, &printer); FAILED(status))
        return Status(status, "there is no usable printer named \"" + printerName + "\"");
    // A named ticket file replaces the printer's default ticket, and failing to read it fails the
    // whole call.
    std::string ticket = printer.defaultTicket;
    if (!properties.ticketFile.empty()) BRINDLE_RETURN_IF_FAILED(ReadTicketFile(properties.ticketFile, &ticket));

    auto bag = MakeRuntimeObject<PropertyBag>();
    if (!bag) return E_OUTOFMEMORY;
    const auto ticketFactory = MakeRuntimeObject<TicketFactory>(std::move(ticket));
    // The rasterization service is made before anything is added, so its failure is reported with
    // its own reason.
    ComPtr<IXpsRasterizationFactory> rasterization;
    if (const HRESULT status = Raster::MakeRasterizationFactory(&rasterization); FAILED(status))
        return Status(status, "cannot create the rasterization service");
    // Each later property is added only if all earlier ones succeeded, and the first failure is
    // reported with one reason.
    HRESULT status = AddObject(*bag, u"PerUserPrintTicket", static_cast<IPrintReadStreamFactory*>(ticketFactory.Get()));
    if (SUCCEEDED(status))
        status = AddObject(*bag, u"MS_IXpsRasterizationFactory", rasterization.Get());
    if (SUCCEEDED(status)) {
        VARIANT name;
        VariantInit(&name);
        name.vt = VT_BSTR;
        // Prefers the name FindPrinter reports and falls back to the name that was asked for.
        name.bstrVal = Text::AllocBstr(printer.name.empty() ? printerName : printer.name);
        status = name.bstrVal ? bag->AddProperty(u"PrinterName", &name) : E_OUTOFMEMORY;
        // The bag keeps its own copy, so the local BSTR is freed here.
        VariantClear(&name);
    }
    if (SUCCEEDED(status) && properties.userToken) {
        // The pipeline carries the token as a 32-bit value; the token table
        // hands out small numbers, so nothing is lost.
        VARIANT token;
        VariantInit(&token);
        token.vt = VT_UI4;
        token.ulVal = static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(properties.userToken));
        status = bag->AddProperty(u"UserSecurityToken", &token);
    }
    // On failure `bag` still holds the object and releases it, so no half-filled bag is handed
    // out.
    if (FAILED(status)) return Status(status, "cannot fill the job's property bag");
    *result = bag.Detach();
    return S_OK;
}

}  // namespace Brindle::Runtime::Pipeline
