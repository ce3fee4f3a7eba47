// Part names as the package conventions define them. A part name keeps the
// text it was made from; comparing two ignores ASCII letter case, which is
// how the conventions make names equivalent.

#include "xpsom/PartName.h"

#include <algorithm>

#include "com/ErrorInfo.h"
#include "com/RuntimeObject.h"
#include "com/Status.h"
#include "com/Text.h"
#include "xml/XmlText.h"

namespace Brindle::Runtime::Xpsom {
namespace {

// Both letter cases count as hexadecimal, so IsPartName accepts "%2f" and "%2F" alike.
bool IsHexDigit(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Stores the name exactly as given and checks nothing itself; MakePartName runs IsPartName before
// it makes one.
class PartName final : public RuntimeObject<Chained<IOpcPartUri, IOpcUri, IUri>> {
public:
    explicit PartName(std::u16string_view name) : partName(name) {}

    // The caller owns the returned string and frees it with SysFreeString; a failed allocation is
    // reported as E_OUTOFMEMORY.
    HRESULT GetPath(BSTR* path) override {
        if (!path) return E_POINTER;
        *path = SysAllocStringLen(partName.data(), static_cast<UINT>(partName.size()));
        return *path ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT ComparePartUri(IOpcPartUri* other, INT* result) override {
        if (!result) return E_POINTER;
        *result = 0;
        // The result is zeroed before this check, so a caller that reads it after E_POINTER sees
        // 0.
        if (!other) return E_POINTER;
        BSTR otherPath = nullptr;
        // Goes through GetPath, so any IOpcPartUri can be compared, not only this class; a failing
        // status is passed back unchanged.
        const HRESULT status = other->GetPath(&otherPath);
        if (FAILED(status)) return status;
        const std::u16string_view theirs(otherPath, SysStringLen(otherPath));
        *result = Text::CompareIgnoringAsciiCase(partName, theirs);
        // Freed only after the comparison, because theirs views this buffer.
        SysFreeString(otherPath);
        return S_OK;
    }

private:
    std::u16string partName;
};

}  // namespace

// Walks the segments between slashes: for "/a/b" they are "a" (start 1, end 2) and "b" (start 3,
// end 4), after which start is 5 and the loop ends.
bool IsPartName(std::u16string_view name) {
    if (name.empty() || name.front() != u'/' || name.back() == u'/') return false;
    // Each segment starts after a "/".
    std::size_t start = 1;
    while (start <= name.size()) {
        std::size_t end = name.find(u'/', start);
        if (end == std::u16string_view::npos) end = name.size();
        const std::u16string_view segment = name.substr(start, end - start);
        if (segment.empty() || segment == u"." || segment == u"..") return false;
        for (std::size_t i = 0; i < segment.size(); ++i) {
            if (segment[i] != u'%') continue;
            // Both digits must lie inside the segment: in "a%2" (size 3) the escape at i = 1 needs
            // index 3 and fails, while "a%2F" passes and i skips to the last digit.
            if (i + 2 >= segment.size() || !IsHexDigit(segment[i + 1]) || !IsHexDigit(segment[i + 2])) return false;
            i += 2;
        }
        start = end + 1;
    }
    return true;
}

HRESULT MakePartName(std::u16string_view name, IOpcPartUri** partName) {
    if (!partName) return E_POINTER;
    *partName = nullptr;
    if (!IsPartName(name))
        return Status(E_INVALIDARG, "not a valid part name: \"" + Text::ToUtf8(name) + "\"").Report();
    ComPtr<PartName> made = MakeRuntimeObject<PartName>(name);
    if (!made) return E_OUTOFMEMORY;
    *partName = made.Detach();
    return S_OK;
}

}  // namespace Brindle::Runtime::Xpsom
