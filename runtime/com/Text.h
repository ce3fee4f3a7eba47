#pragma once
// The runtime's one text module: UTF-8 and UTF-16 coding, ASCII case
// folding and trimming. Every service, and the host, codes and folds text
// through these; each caller chooses only what to do with text that is not
// valid (replace it, refuse it, or show its bytes).

#include <cstddef>
#include <string>
#include <string_view>

namespace Brindle::Runtime::Text {

inline constexpr char32_t replacementCharacter = 0xFFFD;

inline bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
inline bool IsSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

// Walks the code points of UTF-16 text, pairing surrogates. A surrogate
// without its partner (also one cut off by the end) is visited as its own
// unit with `lone` set.
template <class Visit>
void ForEachCodePoint(std::u16string_view text, Visit visit) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t unit = text[i];
        if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            visit(0x10000 + ((unit - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00), false);
            ++i;
        } else {
            visit(unit, IsSurrogate(unit));
        }
    }
}

// A terminated UTF-16 text; a null pointer is the empty text.
inline std::u16string_view ViewOf(const char16_t* text) {
    return text ? std::u16string_view(text) : std::u16string_view();
}

// The bytes of one code point in UTF-8.
std::size_t Utf8Length(char32_t codePoint);
void AppendUtf8(std::string& out, char32_t codePoint);
void AppendUtf16(std::u16string& out, char32_t codePoint);

// The UTF-8 sequence at the start of bytes: its length, with its code point
// in codePoint; 0 when the bytes start no valid sequence (a stray or cut
// continuation, an overlong form, a surrogate, a value past U+10FFFF).
std::size_t DecodeUtf8(std::string_view bytes, char32_t& codePoint);

// Lenient conversions: a lone surrogate, or each byte that starts no valid
// sequence, becomes U+FFFD.
std::string ToUtf8(std::u16string_view text);
std::u16string ToUtf16(std::string_view text);
// Strict conversions append to out; false on anything not valid, with out
// then holding part of the text.
bool ToUtf8Strict(std::u16string_view text, std::string& out);
bool ToUtf16Strict(std::string_view text, std::u16string& out);

// The value of a hexadecimal digit (0-9, a-f, A-F), or -1 for any other
// character or code unit.
constexpr int HexDigitValue(char32_t unit) {
    if (unit >= U'0' && unit <= U'9') return static_cast<int>(unit - U'0');
    if (unit >= U'a' && unit <= U'f') return static_cast<int>(unit - U'a') + 10;
    if (unit >= U'A' && unit <= U'F') return static_cast<int>(unit - U'A') + 10;
    return -1;
}
constexpr int HexDigitValue(char16_t unit) { return HexDigitValue(static_cast<char32_t>(unit)); }
constexpr int HexDigitValue(char unit) { return HexDigitValue(static_cast<char32_t>(static_cast<unsigned char>(unit))); }

// ASCII case folding: A-Z become a-z, every other unit stays. Tokens of
// formats and protocols are compared this way, so that no wider folding
// makes a foreign text match.
constexpr char16_t FoldAscii(char16_t unit) {
    return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + (u'a' - u'A')) : unit;
}
constexpr char FoldAscii(char unit) {
    return unit >= 'A' && unit <= 'Z' ? static_cast<char>(unit + ('a' - 'A')) : unit;
}
std::u16string FoldAscii(std::u16string_view text);
std::string FoldAscii(std::string_view text);
bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b);
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);
// Negative, 0 or positive as a sorts before, with or after b, unit by unit
// with ASCII letters folded.
int CompareIgnoringAsciiCase(std::u16string_view a, std::u16string_view b);

// The text without the given blanks at either end.
inline constexpr std::string_view whiteSpace = " \t\r\n";
inline constexpr std::u16string_view whiteSpace16 = u" \t\r\n";
std::string_view Trim(std::string_view text, std::string_view blanks = whiteSpace);
std::u16string_view Trim(std::u16string_view text, std::u16string_view blanks = whiteSpace16);

}  // namespace Brindle::Runtime::Text
