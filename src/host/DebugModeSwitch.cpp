// JPGRenderFilter::ReadDebugMode, and the DebugMode flag it sets: the
// machine-wide switch for the diagnostic copies,
// HKEY_LOCAL_MACHINE\Software\Corvix\Tessera, text value IsDebugMode.

#include <algorithm>
#include <string>
#include <string_view>

#include "host/DebugMode.h"
#include "host/FilterEvents.h"
#include "host/JPGRenderFilter.h"
#include "host/Text.h"
#include "platform/Com.h"
#include "platform/Owners.h"
#include "platform/Registry.h"

namespace Brindle {

std::atomic<std::int32_t> DebugMode{0};

namespace {

using namespace FilterEvents;

void TraceValueText(std::u16string_view text) {
    if (!TraceEvents::IsEnabled()) return;
    Trace(DebugModeText, Narrow(text).c_str());
}

}  // namespace

std::int32_t JPGRenderFilter::ReadDebugMode() {
    std::int32_t result = 0;
    RegistryKeyOwner key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Corvix\\Tessera", 0, KEY_QUERY_VALUE, key.Receive()) ==
        ERROR_SUCCESS) {
        // Room for "TRUE" and its terminator and no more: a longer text does
        // not fit and leaves the switch off.
        char16_t buffer[5] = {};
        DWORD type = REG_NONE;
        DWORD bytes = sizeof buffer;
        const LONG status = RegQueryValueExW(key.Get(), u"IsDebugMode", nullptr, &type,
                                             reinterpret_cast<BYTE*>(buffer), &bytes);
        std::u16string_view text;
        if (status == ERROR_SUCCESS) {
            text = std::u16string_view(buffer, std::min<DWORD>(bytes, sizeof buffer) / sizeof(char16_t));
            text = text.substr(0, text.find(u'\0'));
            if (type == REG_SZ) TraceValueText(text);
        }
        key.Reset();
        if (status == ERROR_SUCCESS) {
            // The registry type plays no part in the comparison.
            if (EqualsIgnoringAsciiCase(text, u"TRUE")) result = 1;
        }
    }
    Trace(DebugModeResult, result);
    return result;
}

}  // namespace Brindle
