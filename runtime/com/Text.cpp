// The text module, and UTF-16 to narrow text over it. The narrow code page
// of this platform is UTF-8, so CP_ACP and CP_UTF8 both mean UTF-8 and
// every character can be represented; only an unpaired surrogate, which is
// no character at all, is replaced (by U+FFFD).

#include "com/Text.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "platform/Com.h"

namespace Brindle::Runtime::Text {

std::size_t Utf8Length(char32_t codePoint) {
    if (codePoint < 0x80) return 1;
    if (codePoint < 0x800) return 2;
    if (codePoint < 0x10000) return 3;
    return 4;
}

void AppendUtf8(std::string& out, char32_t codePoint) {
    const auto byte = [](char32_t value) { return static_cast<char>(static_cast<unsigned char>(value)); };
    switch (Utf8Length(codePoint)) {
    case 1:
        out += byte(codePoint);
        break;
    case 2:
        out += byte(0xC0 | (codePoint >> 6));
        out += byte(0x80 | (codePoint & 0x3F));
        break;
    case 3:
        out += byte(0xE0 | (codePoint >> 12));
        out += byte(0x80 | ((codePoint >> 6) & 0x3F));
        out += byte(0x80 | (codePoint & 0x3F));
        break;
    default:
        out += byte(0xF0 | (codePoint >> 18));
        out += byte(0x80 | ((codePoint >> 12) & 0x3F));
        out += byte(0x80 | ((codePoint >> 6) & 0x3F));
        out += byte(0x80 | (codePoint & 0x3F));
        break;
    }
}

void AppendUtf16(std::u16string& out, char32_t codePoint) {
    if (codePoint >= 0x10000) {
        out += static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10));
        out += static_cast<char16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
    } else {
        out += static_cast<char16_t>(codePoint);
    }
}

std::size_t DecodeUtf8(std::string_view bytes, char32_t& codePoint) {
    if (bytes.empty()) return 0;
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    // C0 and C1 could only start overlong forms; F5 and above only values
    // past U+10FFFF.
    if (lead < 0xC2 || lead > 0xF4) return 0;
    const std::size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (bytes.size() < length) return 0;
    char32_t value = lead & (0x3F >> (length - 1));
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(bytes[k]);
        if ((next & 0xC0) != 0x80) return 0;
        value = value << 6 | (next & 0x3F);
    }
    constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[length] || value > 0x10FFFF || IsSurrogate(value)) return 0;
    codePoint = value;
    return length;
}

std::string ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    ForEachCodePoint(text,
                     [&](char32_t codePoint, bool lone) { AppendUtf8(out, lone ? replacementCharacter : codePoint); });
    return out;
}

bool ToUtf8Strict(std::u16string_view text, std::string& out) {
    bool valid = true;
    ForEachCodePoint(text, [&](char32_t codePoint, bool lone) {
        valid = valid && !lone;
        if (valid) AppendUtf8(out, codePoint);
    });
    return valid;
}

std::u16string ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    while (!text.empty()) {
        char32_t codePoint = replacementCharacter;
        const std::size_t length = std::max<std::size_t>(DecodeUtf8(text, codePoint), 1);
        AppendUtf16(out, codePoint);
        text.remove_prefix(length);
    }
    return out;
}

bool ToUtf16Strict(std::string_view text, std::u16string& out) {
    while (!text.empty()) {
        char32_t codePoint = 0;
        const std::size_t length = DecodeUtf8(text, codePoint);
        if (length == 0) return false;
        AppendUtf16(out, codePoint);
        text.remove_prefix(length);
    }
    return true;
}

std::u16string FoldAscii(std::u16string_view text) {
    std::u16string folded(text);
    for (char16_t& unit : folded) unit = FoldAscii(unit);
    return folded;
}

std::string FoldAscii(std::string_view text) {
    std::string folded(text);
    for (char& unit : folded) unit = FoldAscii(unit);
    return folded;
}

namespace {

template <class View>
bool EqualsFolded(View a, View b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](auto x, auto y) { return FoldAscii(x) == FoldAscii(y); });
}

}  // namespace

bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) { return EqualsFolded(a, b); }
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) { return EqualsFolded(a, b); }

int CompareIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
    const auto [mine, theirs] = std::mismatch(a.begin(), a.end(), b.begin(), b.end(),
                                              [](char16_t x, char16_t y) { return FoldAscii(x) == FoldAscii(y); });
    if (mine != a.end() && theirs != b.end()) return FoldAscii(*mine) < FoldAscii(*theirs) ? -1 : 1;
    if (mine != a.end()) return 1;
    if (theirs != b.end()) return -1;
    return 0;
}

namespace {

template <class View>
View TrimView(View text, View blanks) {
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == View::npos) return {};
    const std::size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

}  // namespace

std::string_view Trim(std::string_view text, std::string_view blanks) { return TrimView(text, blanks); }
std::u16string_view Trim(std::u16string_view text, std::u16string_view blanks) { return TrimView(text, blanks); }

}  // namespace Brindle::Runtime::Text

// Returns the number of bytes written, or with narrowCapacity 0 the number
// needed. Anything that cannot be done whole returns 0 and writes nothing:
// an unknown code page, bad arguments, a buffer too small, a result longer
// than an int can count. `flags` and `defaultChar` have nothing to select
// for UTF-8 and are ignored; `usedDefaultChar` reports whether an unpaired
// surrogate had to be replaced.
int WideCharToMultiByte(UINT codePage, DWORD /*flags*/, LPCWSTR wide, int wideCount, LPSTR narrow,
                        int narrowCapacity, LPCSTR /*defaultChar*/, BOOL* usedDefaultChar) {
    using namespace Brindle::Runtime::Text;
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
    const std::u16string_view text(wide, count);

    std::size_t needed = 0;
    bool replaced = false;
    ForEachCodePoint(text, [&](char32_t codePoint, bool lone) {
        needed += Utf8Length(lone ? replacementCharacter : codePoint);
        replaced = replaced || lone;
    });
    if (needed > static_cast<std::size_t>(INT_MAX)) return 0;
    if (usedDefaultChar) *usedDefaultChar = replaced ? TRUE : FALSE;
    if (narrowCapacity == 0) return static_cast<int>(needed);
    if (needed > static_cast<std::size_t>(narrowCapacity)) return 0;

    const std::string converted = ToUtf8(text);
    std::memcpy(narrow, converted.data(), converted.size());
    return static_cast<int>(needed);
}
