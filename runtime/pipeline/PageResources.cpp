#include "pipeline/PageResources.h"

#include <new>
#include <unordered_set>

#include "pipeline/PackageErrors.h"
#include "opc/PartName.h"
#include "xml/XmlParse.h"
#include "xpsom/MarkupLimits.h"

namespace Brindle::Runtime::Pipeline {
namespace {

struct Reference {
    std::string target;
    PartKind role;  // what the markup uses it as
};

std::vector<std::string> Words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
        std::size_t end = i;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\r' && text[end] != '\n')
            ++end;
        if (end > i) words.emplace_back(text.substr(i, end - i));
        i = end;
    }
    return words;
}

// "{ColorConvertedBitmap image profile}" names an image and its profile; any
// other markup extension ("{StaticResource ...}") names no part.
void ImageSourceReferences(const std::string& value, std::vector<Reference>* references) {
    std::vector<std::string> words = Words(value);
    if (words.empty()) return;
    if (words.front().front() != '{') {
        references->push_back({words.front(), PartKind::Image});
        return;
    }
    if (words.front() != "{ColorConvertedBitmap" || words.size() < 3) return;
    std::string profile = words[2];
    if (!profile.empty() && profile.back() == '}') profile.pop_back();
    references->push_back({words[1], PartKind::Image});
    references->push_back({profile, PartKind::ColorProfile});
}

// Every attribute that names a part, in document order, gathered as the
// markup is read: no tree of it is kept. A colour given as "ContextColor
// profile values" may stand in any colour attribute.
class ReferenceCollector final : public Xml::MarkupEvents {
public:
    explicit ReferenceCollector(std::vector<Reference>* references) : references(references) {}

    void StartElement(const Xml::MarkupStart& element) override {
        for (const Xml::MarkupAttribute& attribute : element.attributes) {
            if (!attribute.uri.empty()) continue;
            const std::string_view name = attribute.localName;
            const std::string_view value = attribute.value;
            if (name == "FontUri") {
                references->push_back({std::string(value), PartKind::Font});
            } else if (name == "ImageSource") {
                ImageSourceReferences(std::string(value), references);
            } else if (name == "Source" && element.localName == "ResourceDictionary") {
                references->push_back({std::string(value), PartKind::ResourceDictionary});
            } else if (value.find("ContextColor") != std::string_view::npos) {
                // Only then split: a path's geometry may be megabytes of words.
                const std::vector<std::string> words = Words(value);
                if (words.size() >= 2 && words[0] == "ContextColor") references->push_back({words[1], PartKind::ColorProfile});
            }
        }
    }
    void EndElement() override {}

private:
    std::vector<Reference>* references;
};

HRESULT ParseMarkup(Package& package, const PartEntry& part, std::vector<Reference>* references) {
    if (part.size > maximumMarkupSize)
        return package.Fail(E_INVALIDARG, "the part " + part.name + " is larger than the 256 MiB a markup part may have");
    // Read in pieces straight from the archive: no copy of the markup is
    // held. The reader holds no reference: this package outlives it here.
    PartReader reader(std::shared_ptr<Package>(std::shared_ptr<Package>(), &package), part);
    HRESULT readStatus = S_OK;
    // The same limits as the object model's own parse of the page: huge
    // attribute values accepted, nesting bounded, nodes counted.
    Xml::ParseFailure failure;
    ReferenceCollector collector(references);
    bool read = false;
    try {
        read = Xml::ReadMarkupEvents(
            [&](char* buffer, std::size_t size) -> long {
                std::size_t count = 0;
                readStatus = reader.Read(buffer, size, &count);
                return FAILED(readStatus) ? -1 : static_cast<long>(count);
            },
            Xml::MarkupLimits{Xpsom::MaxMarkupDepth, Xpsom::MaxMarkupNodes}, collector, &failure);
    } catch (const std::bad_alloc&) {
        failure.outOfMemory = true;
    }
    if (FAILED(readStatus)) return readStatus;
    if (!read) {
        if (failure.outOfMemory)
            return package.Fail(E_OUTOFMEMORY, "the markup of " + part.name + " does not fit in memory");
        return package.Fail(XPS_E_INVALID_MARKUP, "the markup of " + part.name +
                                                      (failure.tooDeep          ? " is nested too deeply: "
                                                       : failure.tooManyNodes ? " holds too many nodes: "
                                                                              : " is not well-formed: ") +
                                                      failure.message);
    }
    return S_OK;
}

}  // namespace

bool IsRelationshipType(const std::string& type, const char* name) {
    // XPS packages name their relationship types in one of two namespaces.
    return type == std::string("http://schemas.microsoft.com/xps/2005/06/") + name ||
           type == std::string("http://schemas.openxps.org/oxps/v1.0/") + name;
}

HRESULT FindRelatedParts(Package& package, const PartEntry& page, const std::vector<Relationship>& relationships,
                         std::vector<RelatedPart>* related) {
    related->clear();
    std::unordered_set<const PartEntry*> seen;
    std::vector<const PartEntry*> dictionaries;
    auto add = [&](const PartEntry* part, PartKind role) {
        if (!part || part == &page || !seen.insert(part).second) return;
        // A part without a content type is not served: the page then misses
        // the resource and says which.
        const std::string contentType = package.ContentType(*part);
        if (contentType.empty()) return;
        PartKind kind = KindOfContentType(contentType);
        if (kind == PartKind::Other) kind = role;
        if (kind == PartKind::Other) return;
        related->push_back({part, kind});
        if (kind == PartKind::ResourceDictionary) dictionaries.push_back(part);
    };

    for (const Relationship& relationship : relationships)
        if (IsRelationshipType(relationship.type, "required-resource") && !relationship.target.empty())
            add(package.Find(relationship.target), PartKind::Other);

    std::vector<Reference> references;
    if (const HRESULT status = ParseMarkup(package, page, &references); FAILED(status)) return status;
    for (const Reference& reference : references)
        add(package.Find(Opc::ResolveReference(page.name, reference.target)), reference.role);

    // Dictionaries may name fonts, images and profiles of their own, relative
    // to themselves. A dictionary's own Source names are not followed; each
    // dictionary found is read once.
    for (std::size_t i = 0; i < dictionaries.size(); ++i) {
        const PartEntry* dictionary = dictionaries[i];
        references.clear();
        if (const HRESULT status = ParseMarkup(package, *dictionary, &references); FAILED(status)) return status;
        for (const Reference& reference : references)
            if (reference.role != PartKind::ResourceDictionary)
                add(package.Find(Opc::ResolveReference(dictionary->name, reference.target)), reference.role);
    }
    return S_OK;
}

}  // namespace Brindle::Runtime::Pipeline
