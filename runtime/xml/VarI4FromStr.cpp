// Text to a signed 32-bit integer, in the invariant form whatever the
// locale: surrounding blanks, an optional sign, decimal digits and an
// optional fraction, which rounds to the nearest integer (halves away from
// zero). Digit grouping, exponents and hexadecimal are refused: a copy count
// of "1,000" is more likely a mistake than a thousand copies.

#include <cstdint>

#include "platform/Xml.h"

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

}  // namespace

HRESULT VarI4FromStr(LPCWSTR text, LCID, ULONG, LONG* value) {
    if (!value) return E_POINTER;
    if (!text) return DISP_E_TYPEMISMATCH;

    const char16_t* at = text;
    while (IsBlank(*at)) ++at;
    bool negative = false;
    if (*at == u'+' || *at == u'-') negative = *at++ == u'-';

    // Saturates past the range, so that a long run of digits is an
    // overflow and not a wrapped value.
    constexpr std::uint64_t limit = std::uint64_t{1} << 32;
    std::uint64_t magnitude = 0;
    bool anyDigit = false;
    for (; IsDigit(*at); ++at) {
        anyDigit = true;
        magnitude = magnitude >= limit ? limit : magnitude * 10 + static_cast<unsigned>(*at - u'0');
    }
    if (*at == u'.') {
        ++at;
        if (IsDigit(*at)) {
            anyDigit = true;
            if (*at >= u'5') ++magnitude;
        }
        while (IsDigit(*at)) ++at;
    }
    while (IsBlank(*at)) ++at;
    if (!anyDigit || *at != u'\0') return DISP_E_TYPEMISMATCH;

    const std::uint64_t largest = negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
    if (magnitude > largest) return DISP_E_OVERFLOW;
    *value = negative ? static_cast<LONG>(-static_cast<std::int64_t>(magnitude)) : static_cast<LONG>(magnitude);
    return S_OK;
}
