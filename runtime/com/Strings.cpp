// BSTR: one allocation holding a 32-bit byte length, the UTF-16 text and a
// NUL unit; the BSTR points at the text. The text may itself hold NUL
// units, so its length is always taken from the prefix.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/Com.h"

namespace {

constexpr std::size_t PrefixBytes = sizeof(std::uint32_t);

std::byte* AllocationOf(BSTR text) { return reinterpret_cast<std::byte*>(text) - PrefixBytes; }

}  // namespace

BSTR SysAllocStringLen(LPCWSTR text, UINT length) {
    // The byte length must fit its 32-bit prefix.
    const std::uint64_t textBytes = std::uint64_t{length} * sizeof(char16_t);
    if (textBytes > UINT32_MAX) return nullptr;

    auto* block = static_cast<std::byte*>(std::malloc(PrefixBytes + textBytes + sizeof(char16_t)));
    if (!block) return nullptr;
    const auto prefix = static_cast<std::uint32_t>(textBytes);
    std::memcpy(block, &prefix, PrefixBytes);

    auto* result = reinterpret_cast<char16_t*>(block + PrefixBytes);
    // Without text the content is left for the caller to fill; zeroing it
    // keeps what an unfilled string reads predictable.
    if (text) {
        std::memcpy(result, text, textBytes);
    } else {
        std::memset(result, 0, textBytes);
    }
    result[length] = u'\0';
    return result;
}

BSTR SysAllocString(LPCWSTR text) {
    if (!text) return nullptr;
    std::size_t length = 0;
    while (text[length] != u'\0') ++length;
    if (length > UINT32_MAX) return nullptr;
    return SysAllocStringLen(text, static_cast<UINT>(length));
}

UINT SysStringLen(BSTR text) {
    if (!text) return 0;
    std::uint32_t bytes;
    std::memcpy(&bytes, AllocationOf(text), PrefixBytes);
    return bytes / sizeof(char16_t);
}

void SysFreeString(BSTR text) {
    if (text) std::free(AllocationOf(text));
}
