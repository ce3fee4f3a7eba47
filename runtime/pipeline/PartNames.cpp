/*
 * Turns package part names and references into the forms lookups need. PartKey decodes %XX escapes
 * and folds case into a comparison key. ResolveReference joins a relative reference onto its base
 * part's folder and collapses dot segments into an absolute name. RelationshipsPartName derives
 * where a part's relationships live. The functions keep no shared state.
 */
#include "pipeline/PartNames.h"

#include <vector>

#include "com/Text.h"

namespace Brindle::Runtime::Pipeline {
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Whether the reference starts with a URI scheme ("http:", "pack:").
bool HasScheme(std::string_view reference) {
    // A colon before any slash marks a scheme: "pack:/x" counts and "a/b:c" does not. A leading
    // colon is taken as no scheme.
    const std::size_t colon = reference.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    const std::size_t slash = reference.find('/');
    return slash == std::string_view::npos || colon < slash;
}

}  // namespace

std::string PartKey(std::string_view name) {
    std::string key;
    key.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        // An escape needs two characters after '%': "%41" becomes 'A', then 'a' once folded, while
        // a trailing "%4" or "%zz" stays as written.
        if (c == '%' && i + 2 < name.size()) {
            const int high = HexValue(name[i + 1]);
            const int low = HexValue(name[i + 2]);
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
    if (reference.empty() || HasScheme(reference)) return {};

    std::string path;
    if (reference.front() == '/') {
        path = reference;
    } else {
        const std::size_t slash = base.rfind('/');
        // Base "/Documents/1/FixedDocument.fdoc" with reference "Pages/1.fpage" gives
        // "/Documents/1/Pages/1.fpage".
        path = std::string(base.substr(0, slash == std::string_view::npos ? 0 : slash)) + "/" + std::string(reference);
    }

    std::vector<std::string> segments;
    // Starts past the leading slash that every built path has. Empty and "." segments are dropped,
    // so "//" collapses.
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t next = path.find('/', start);
        if (next == std::string::npos) next = path.size();
        const std::string segment = path.substr(start, next - start);
        if (segment == "..") {
            // Popping with nothing left means the reference climbs above the root.
            if (segments.empty()) return {};
            segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        start = next + 1;
    }
    if (segments.empty()) return {};
    std::string resolved;
    for (const std::string& segment : segments) resolved += "/" + segment;
    return resolved;
}

std::string RelationshipsPartName(std::string_view source) {
    if (source.empty() || source == "/") return "/_rels/.rels";
    const std::size_t slash = source.rfind('/');
    return std::string(source.substr(0, slash)) + "/_rels/" + std::string(source.substr(slash + 1)) + ".rels";
}

}  // namespace Brindle::Runtime::Pipeline
