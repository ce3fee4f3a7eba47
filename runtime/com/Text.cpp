// UTF-16 to narrow text. The narrow code page of this platform is UTF-8,
// so CP_ACP and CP_UTF8 both mean UTF-8 and every character can be
// represented; only an unpaired surrogate, which is no character at all,
// is replaced (by U+FFFD).

#include <climits>
#include <cstdint>

#include "platform/Com.h"

namespace {

constexpr char32_t ReplacementCharacter = 0xFFFD;

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Walks the code points of wide[0, count), pairing surrogates; a pair cut
// by the end of the range is unpaired.
template <class Visit>
void ForEachCodePoint(const char16_t* wide, std::size_t count, Visit visit) {
    for (std::size_t i = 0; i < count; ++i) {
        const char16_t unit = wide[i];
        if (IsHighSurrogate(unit) && i + 1 < count && IsLowSurrogate(wide[i + 1])) {
            visit(0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(wide[i + 1]) - 0xDC00), false);
            ++i;
        } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
            visit(ReplacementCharacter, true);
        } else {
            visit(char32_t(unit), false);
        }
    }
}

std::size_t Utf8Length(char32_t codePoint) {
    if (codePoint < 0x80) return 1;
    if (codePoint < 0x800) return 2;
    if (codePoint < 0x10000) return 3;
    return 4;
}

char* AppendUtf8(char* out, char32_t codePoint) {
    const auto byte = [](char32_t value) { return static_cast<char>(static_cast<unsigned char>(value)); };
    switch (Utf8Length(codePoint)) {
    case 1:
        *out++ = byte(codePoint);
        break;
    case 2:
        *out++ = byte(0xC0 | (codePoint >> 6));
        *out++ = byte(0x80 | (codePoint & 0x3F));
        break;
    case 3:
        *out++ = byte(0xE0 | (codePoint >> 12));
        *out++ = byte(0x80 | ((codePoint >> 6) & 0x3F));
        *out++ = byte(0x80 | (codePoint & 0x3F));
        break;
    default:
        *out++ = byte(0xF0 | (codePoint >> 18));
        *out++ = byte(0x80 | ((codePoint >> 12) & 0x3F));
        *out++ = byte(0x80 | ((codePoint >> 6) & 0x3F));
        *out++ = byte(0x80 | (codePoint & 0x3F));
        break;
    }
    return out;
}

}  // namespace

// Returns the number of bytes written, or with narrowCapacity 0 the number
// needed. Anything that cannot be done whole returns 0 and writes nothing:
// an unknown code page, bad arguments, a buffer too small, a result longer
// than an int can count. `flags` and `defaultChar` have nothing to select
// for UTF-8 and are ignored; `usedDefaultChar` reports whether an unpaired
// surrogate had to be replaced.
int WideCharToMultiByte(UINT codePage, DWORD /*flags*/, LPCWSTR wide, int wideCount, LPSTR narrow,
                        int narrowCapacity, LPCSTR /*defaultChar*/, BOOL* usedDefaultChar) {
    if (codePage != CP_ACP && codePage != CP_UTF8) return 0;
    if (!wide || wideCount == 0 || wideCount < -1 || narrowCapacity < 0) return 0;
    if (narrowCapacity > 0 && !narrow) return 0;

    std::size_t count = 0;
    if (wideCount == -1) {
        while (wide[count] != 0) ++count;
        ++count;  // the terminator is converted too
    } else {
        count = static_cast<std::size_t>(wideCount);
    }

    std::size_t needed = 0;
    bool replaced = false;
    ForEachCodePoint(wide, count, [&](char32_t codePoint, bool replacement) {
        needed += Utf8Length(codePoint);
        replaced = replaced || replacement;
    });
    if (needed > static_cast<std::size_t>(INT_MAX)) return 0;
    if (usedDefaultChar) *usedDefaultChar = replaced ? TRUE : FALSE;
    if (narrowCapacity == 0) return static_cast<int>(needed);
    if (needed > static_cast<std::size_t>(narrowCapacity)) return 0;

    char* out = narrow;
    ForEachCodePoint(wide, count, [&](char32_t codePoint, bool) { out = AppendUtf8(out, codePoint); });
    return static_cast<int>(needed);
}
