// Any bytes as two print tickets, a base and a delta, merged and validated
// against the built-in printer's capabilities. The input is the base, a NUL
// byte, then the delta (without a NUL, the base alone and an empty delta);
// its first byte picks the scope. The engine must answer with a status or
// a merged ticket, never crash or hang.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "platform/PrintTicket.h"

namespace {

// A configuration folder without printers, so that no printer configured
// on the machine takes the built-in printer's place.
void UseEmptyConfiguration() {
    static const bool done = [] {
        char folder[] = "/tmp/brindle-ticket-fuzz-XXXXXX";
        if (!mkdtemp(folder)) std::abort();
        setenv("BRINDLE_CONFIG_DIR", folder, 1);
        // Gone with the process, so that replays leave nothing in /tmp.
        std::atexit([] { rmdir(std::getenv("BRINDLE_CONFIG_DIR")); });
        return true;
    }();
    (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Brindle;
    Fuzz::EnterApartment();
    UseEmptyConfiguration();
    if (size == 0) return 0;
    const EPrintTicketScope scopes[] = {kPTPageScope, kPTDocumentScope, kPTJobScope};
    const EPrintTicketScope scope = scopes[data[0] % 3];
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t split = input.find('\0');
    const std::string_view base = input.substr(0, split);
    const std::string_view delta = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

    HPTPROVIDER provider = nullptr;
    DWORD version = 0;
    if (FAILED(PTOpenProviderEx(u"Brindle Photo", 1, 1, &provider, &version))) std::abort();
    const ComPtr<IStream> result = Fuzz::StreamOver("");
    BSTR error = nullptr;
    PTMergeAndValidatePrintTicket(provider, Fuzz::StreamOver(base).Get(), Fuzz::StreamOver(delta).Get(), scope,
                                  result.Get(), &error);
    SysFreeString(error);
    PTCloseProvider(provider);
    return 0;
}
