// Any bytes at all as a raster job (PWG and compressed CUPS raster, read by
// the host itself): it must print or fail with a reason, never crash, hang
// or read outside them. The run stops after a thousand rows, so that a
// small input declaring a huge page stays a quick one.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "RasterJob.h"
#include "platform/Com.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const HRESULT apartment = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    (void)apartment;
    // libcups reads every other kind; only the host's own reader is fuzzed.
    if (size < 4 || (std::string_view(reinterpret_cast<const char*>(data), 4) != "RaS2" &&
                     std::string_view(reinterpret_cast<const char*>(data), 4) != "2SaR"))
        return 0;
    const int input = memfd_create("raster", MFD_CLOEXEC);
    const int output = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (input < 0 || output < 0 || write(input, data, size) != static_cast<ssize_t>(size)) {
        if (input >= 0) close(input);
        if (output >= 0) close(output);
        return 0;
    }
    lseek(input, 0, SEEK_SET);
    unsigned rows = 0;
    {
        Brindle::Cli::RasterStreamWriter writer(output);
        const Brindle::Runtime::Status printed =
            Brindle::Cli::PrintRaster(input, {}, writer, 1, [&rows] { return ++rows > 1000; }, {});
        (void)printed;
    }
    close(input);
    close(output);
    return 0;
}
