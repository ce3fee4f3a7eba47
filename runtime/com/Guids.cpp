// GUID creation and the registry text form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.

#include <cstdio>
#include <random>

#include "platform/Com.h"

HRESULT CoCreateGuid(GUID* guid) {
    if (guid == nullptr) return E_INVALIDARG;
    // random_device reads the kernel's entropy source here, once per GUID:
    // GUIDs are rare, and each must be unpredictable on its own.
    std::random_device entropy;
    std::uint32_t words[4];
    for (std::uint32_t& word : words) word = entropy();
    std::memcpy(guid, words, sizeof(GUID));
    // Version 4 (random) and the RFC 4122 variant.
    guid->Data3 = static_cast<std::uint16_t>((guid->Data3 & 0x0FFF) | 0x4000);
    guid->Data4[0] = static_cast<std::uint8_t>((guid->Data4[0] & 0x3F) | 0x80);
    return S_OK;
}

int StringFromGUID2(REFGUID guid, LPWSTR buffer, int capacity) {
    constexpr int textLength = 38;
    if (buffer == nullptr || capacity < textLength + 1) return 0;
    char text[textLength + 1];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1,
                  guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
                  guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    for (int i = 0; i <= textLength; ++i) buffer[i] = static_cast<char16_t>(text[i]);
    return textLength + 1;
}
