// The Print Ticket API's functions over the printer store and the engine. A
// provider handle is the address of an open provider, checked against the
// table of open ones before use, so that a stale or made-up handle fails
// instead of being followed.

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "com/Text.h"
#include "platform/PrintTicket.h"
#include "printticket/PrinterStore.h"
#include "printticket/TicketEngine.h"
#include "com/StreamText.h"

namespace {

using namespace Brindle::Runtime;

constexpr DWORD schemaVersion = 1;

struct Provider {
    std::string printerName;
    PrintTicket::Capabilities capabilities;
};

struct ProviderTable {
    std::mutex lock;
    std::map<HPTPROVIDER, std::shared_ptr<const Provider>> open;
};

ProviderTable& Providers() {
    static ProviderTable table;
    return table;
}

std::shared_ptr<const Provider> FindProvider(HPTPROVIDER handle) {
    ProviderTable& table = Providers();
    std::lock_guard guard(table.lock);
    const auto found = table.open.find(handle);
    return found == table.open.end() ? nullptr : found->second;
}

void GiveErrorText(BSTR* errorText, const std::string& text) {
    if (errorText) *errorText = Text::AllocBstr(text);
}

// A ticket stream from its position to its end, but no more than one byte
// past the largest ticket accepted: a stream of gigabytes costs no more than
// a ticket just too large.
HRESULT ReadTicket(IStream* stream, std::string* bytes) {
    bytes->clear();
    char buffer[65536];
    while (bytes->size() <= PrintTicket::maximumTicketSize) {
        const ULONG wanted = static_cast<ULONG>(
            std::min<std::size_t>(sizeof buffer, PrintTicket::maximumTicketSize + 1 - bytes->size()));
        ULONG read = 0;
        const HRESULT status = stream->Read(buffer, wanted, &read);
        if (FAILED(status)) return status;
        if (read > wanted) return E_UNEXPECTED;
        bytes->append(buffer, read);
        if (read == 0 || status == S_FALSE) break;
    }
    return S_OK;
}

}  // namespace

HRESULT PTQuerySchemaVersionSupport(LPCWSTR printerName, DWORD* maxVersion) {
    if (!printerName || !maxVersion) return E_POINTER;
    *maxVersion = 0;
    PrintTicket::PrinterFiles printer;
    if (const HRESULT status = PrintTicket::FindPrinter(Text::ToUtf8(Text::ViewOf(printerName)), &printer);
        FAILED(status))
        return status;
    *maxVersion = schemaVersion;
    return S_OK;
}

HRESULT PTOpenProviderEx(LPCWSTR printerName, DWORD maxVersion, DWORD preferredVersion, HPTPROVIDER* provider,
                         DWORD* usedVersion) {
    if (!printerName || !provider || !usedVersion) return E_POINTER;
    *provider = nullptr;
    *usedVersion = 0;
    if (maxVersion < schemaVersion || preferredVersion == 0 || preferredVersion > maxVersion) return E_INVALIDARG;
    try {
        auto opened = std::make_shared<Provider>();
        opened->printerName = Text::ToUtf8(Text::ViewOf(printerName));
        PrintTicket::PrinterFiles printer;
        if (const HRESULT status = PrintTicket::FindPrinter(opened->printerName, &printer); FAILED(status))
            return status;
        if (const Status loaded = opened->capabilities.Load(printer.capabilities, printer.defaultTicket);
            loaded.Failed())
            return loaded.Code();
        const HPTPROVIDER handle = const_cast<Provider*>(opened.get());
        ProviderTable& table = Providers();
        std::lock_guard guard(table.lock);
        table.open.emplace(handle, std::move(opened));
        *provider = handle;
        *usedVersion = schemaVersion;
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT PTCloseProvider(HPTPROVIDER provider) {
    ProviderTable& table = Providers();
    std::lock_guard guard(table.lock);
    return table.open.erase(provider) == 1 ? S_OK : E_HANDLE;
}

HRESULT PTMergeAndValidatePrintTicket(HPTPROVIDER provider, IStream* baseTicket, IStream* deltaTicket,
                                      EPrintTicketScope scope, IStream* resultTicket, BSTR* errorText) {
    if (errorText) *errorText = nullptr;
    if (!baseTicket || !deltaTicket || !resultTicket) return E_POINTER;
    if (scope != kPTPageScope && scope != kPTDocumentScope && scope != kPTJobScope) return E_INVALIDARG;
    try {
        // The provider stays alive for this merge even if it is closed
        // meanwhile on another thread.
        const std::shared_ptr<const Provider> open = FindProvider(provider);
        if (!open) return E_HANDLE;
        std::string base;
        std::string delta;
        if (const HRESULT status = ReadTicket(baseTicket, &base); FAILED(status)) return status;
        if (base.size() > PrintTicket::maximumTicketSize) {
            GiveErrorText(errorText, "the base ticket is larger than the 16 MiB a print ticket may have");
            return E_PRINTTICKET_FORMAT;
        }
        if (const HRESULT status = ReadTicket(deltaTicket, &delta); FAILED(status)) return status;
        if (delta.size() > PrintTicket::maximumTicketSize) {
            GiveErrorText(errorText, "the delta ticket is larger than the 16 MiB a print ticket may have");
            return E_DELTA_PRINTTICKET_FORMAT;
        }
        const PrintTicket::MergeResult merged = PrintTicket::MergeAndValidate(open->capabilities, base, delta, scope);
        if (merged.status.Failed()) {
            GiveErrorText(errorText, merged.status.Reason());
            // Also the thread's error information, where a host that sees
            // only the job's status finds why the ticket was refused.
            return merged.status.Report();
        }
        if (const HRESULT status = Text::WriteWholeStream(resultTicket, merged.ticket); FAILED(status)) return status;
        return merged.status.Code();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
