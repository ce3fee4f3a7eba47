// Part names as the package conventions define them. A part name keeps the
// text it was made from; comparing two ignores ASCII letter case, which is
// how the conventions make names equivalent.

#include "opc/PartName.h"

#include <algorithm>
#include <vector>

#include "com/ErrorInfo.h"
#include "com/RuntimeObject.h"
#include "com/Status.h"
#include "com/Text.h"
#include "com/StreamText.h"

namespace Brindle::Runtime::Opc {
namespace {

// Whether the reference starts with a URI scheme ("http:", "pack:").
bool HasScheme(std::string_view reference) {
    // A scheme needs a non-empty run before the first colon and no slash before that colon. So
    // "pack:/a" has one, while "/a:b" and "a/b:c" do not.
    const std::size_t colon = reference.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    const std::size_t slash = reference.find('/');
    return slash == std::string_view::npos || colon < slash;
}

// Holds the name text as given, so GetPath hands it back with its original case and escapes.
class PartName final : public RuntimeObject<Chained<IOpcPartUri, IOpcUri, IUri>> {
public:
    explicit PartName(std::u16string_view name) : partName(name) {}

    HRESULT GetPath(BSTR* path) override {
        if (!path) return E_POINTER;
        *path = SysAllocStringLen(partName.data(), static_cast<UINT>(partName.size()));
        return *path ? S_OK : E_OUTOFMEMORY;
    }

    // The result is set to 0 before `other` is checked, so the caller never reads an unset value.
    // The other name comes through its own GetPath, and the comparison folds only ASCII letters.
    HRESULT ComparePartUri(IOpcPartUri* other, INT* result) override {
        if (!result) return E_POINTER;
        *result = 0;
        if (!other) return E_POINTER;
        BSTR otherPath = nullptr;
        const HRESULT status = other->GetPath(&otherPath);
        // A failing GetPath is passed on as it stands, leaving the result at 0.
        if (FAILED(status)) return status;
        const std::u16string_view theirs(otherPath, SysStringLen(otherPath));
        *result = Text::CompareIgnoringAsciiCase(partName, theirs);
        // The path from GetPath belongs to this call and is freed once compared.
        SysFreeString(otherPath);
        return S_OK;
    }

private:
    std::u16string partName;
};

}  // namespace

bool IsPartName(std::u16string_view name) {
    if (name.empty() || name.front() != u'/' || name.back() == u'/') return false;
    // Each segment starts after a "/".
    std::size_t start = 1;
    // The loop runs once per segment; because the text does not end in "/", the final segment ends
    // at the string's end. For example, "/a/b" yields "a" then "b", and "/a//b" yields an empty
    // segment and is refused.
    while (start <= name.size()) {
        std::size_t end = name.find(u'/', start);
        if (end == std::u16string_view::npos) end = name.size();
        const std::u16string_view segment = name.substr(start, end - start);
        if (segment.empty() || segment == u"." || segment == u"..") return false;
        for (std::size_t i = 0; i < segment.size(); ++i) {
            if (segment[i] != u'%') continue;
            // An escape needs two more characters inside the segment. "%4" at a segment's end and
            // "%G1" are refused; "%41" is stepped over as one unit.
            if (i + 2 >= segment.size() || Text::HexDigitValue(segment[i + 1]) < 0 || Text::HexDigitValue(segment[i + 2]) < 0) return false;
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

std::string PartKey(std::string_view name) {
    std::string key;
    key.reserve(name.size());
    // Each well-formed escape is decoded before folding, so "/Pages/%41.fpage" and
    // "/pages/a.fpage" get the same key. A "%" without two hex digits after it is kept as a plain
    // character.
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c == '%' && i + 2 < name.size()) {
            const int high = Text::HexDigitValue(name[i + 1]);
            const int low = Text::HexDigitValue(name[i + 2]);
            if (high >= 0 && low >= 0) {
                c = static_cast<char>(high * 16 + low);
                i += 2;
            }
        }
        key.push_back(Text::FoldAscii(c));
    }
    return key;
}

std::string ResolveReference(std::string_view base, std::string_view reference) {
    const std::size_t end = reference.find_first_of("#?");
    if (end != std::string_view::npos) reference = reference.substr(0, end);
    while (!reference.empty() && (reference.front() == ' ' || reference.front() == '\t')) reference.remove_prefix(1);
    while (!reference.empty() && (reference.back() == ' ' || reference.back() == '\t')) reference.remove_suffix(1);
    // An empty reference, or one with a scheme, gives empty text, which the callers here take as
    // naming no part.
    if (reference.empty() || HasScheme(reference)) return {};

    std::string path;
    if (reference.front() == '/') {
        path = reference;
    } else {
        // A relative reference replaces the base's last segment. Base
        // "/Documents/1/FixedDocument.fdoc" with "Pages/1.fpage" gives
        // "/Documents/1/Pages/1.fpage".
        const std::size_t slash = base.rfind('/');
        path = std::string(base.substr(0, slash == std::string_view::npos ? 0 : slash)) + "/" + std::string(reference);
    }

    std::vector<std::string> segments;
    std::size_t start = 1;
    // Empty and "." segments vanish, and ".." drops the previous one. Base "/a/b" with "../x"
    // builds "/a/../x", which resolves to "/x". A ".." with nothing left to drop returns empty.
    while (start <= path.size()) {
        std::size_t next = path.find('/', start);
        if (next == std::string::npos) next = path.size();
        const std::string segment = path.substr(start, next - start);
        if (segment == "..") {
            if (segments.empty()) return {};
            segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        start = next + 1;
    }
    // A path that resolves to the root alone, such as "/" or "/a/..", names no part.
    if (segments.empty()) return {};
    std::string resolved;
    for (const std::string& segment : segments) resolved += "/" + segment;
    return resolved;
}

std::string RelationshipsPartName(std::string_view source) {
    if (source.empty() || source == "/") return "/_rels/.rels";
    const std::size_t slash = source.rfind('/');
    // The rels part sits in a "_rels" folder beside the part. "/Documents/1/FixedDocument.fdoc"
    // gives "/Documents/1/_rels/FixedDocument.fdoc.rels".
    return std::string(source.substr(0, slash)) + "/_rels/" + std::string(source.substr(slash + 1)) + ".rels";
}

}  // namespace Brindle::Runtime::Opc
