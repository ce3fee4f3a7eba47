#pragma once
// Small text helpers shared by the module's units.

#include <string>
#include <string_view>

#include "platform/Com.h"

namespace Brindle {

// A BSTR's text; a null BSTR is the empty text.
inline std::u16string_view View(BSTR text) {
    return text != nullptr ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view();
}

// UTF-16 text as the trace carries narrow text (UTF-8, the ANSI code page here).
inline std::string Narrow(std::u16string_view text) {
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    const int size = WideCharToMultiByte(CP_ACP, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string narrow(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    if (size > 0) WideCharToMultiByte(CP_ACP, 0, text.data(), length, narrow.data(), size, nullptr, nullptr);
    return narrow;
}

// Whole texts compared with ASCII letters folded: the texts compared this
// way are ASCII tokens, and no wider folding may make a foreign text match.
inline bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
    auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

}  // namespace Brindle
