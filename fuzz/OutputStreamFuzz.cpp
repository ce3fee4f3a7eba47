// Any bytes at all given to the output-stream reader: it must answer, never
// crash, hang or read outside them.

#include <cstddef>
#include <cstdint>

#include "OutputStreamReader.h"
#include "platform/Com.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The imaging service that decodes the images lives in an apartment;
    // the thread stays in it for the whole run.
    static const HRESULT apartment = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    (void)apartment;
    Brindle::Cli::StreamContents contents;
    Brindle::Cli::StreamFault fault;
    Brindle::Cli::ReadOutputStream({data, size}, contents, fault);
    return 0;
}
