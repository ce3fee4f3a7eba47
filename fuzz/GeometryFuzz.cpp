// Any text as geometry in the abbreviated syntax (a Path's Data, a Clip):
// it must be taken or refused with a markup failure, never crash or hang.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/xpsom/GeometryParse.h"
#include "runtime/com/Status.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        Brindle::Runtime::Xpsom::ParseAbbreviatedGeometry({reinterpret_cast<const char*>(data), size});
    } catch (const Brindle::Runtime::Failure&) {
    }
    return 0;
}
