#include "pipeline/PageResources.h"

#include <unordered_set>

#include "pipeline/Markup.h"
#include "pipeline/PackageErrors.h"
#include "pipeline/PartNames.h"
#include "xml/XmlParse.h"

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

// Every attribute that names a part, in document order. A colour given as
// "ContextColor profile values" may stand in any colour attribute.
void CollectReferences(const xmlNode* element, std::vector<Reference>* references) {
    for (const xmlNode* node = element; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) continue;
        for (const xmlAttr* attribute = node->properties; attribute; attribute = attribute->next) {
            if (attribute->ns) continue;
            const std::string name = reinterpret_cast<const char*>(attribute->name);
            const std::string value = Attribute(node, name.c_str()).value_or("");
            if (name == "FontUri") {
                references->push_back({value, PartKind::Font});
            } else if (name == "ImageSource") {
                ImageSourceReferences(value, references);
            } else if (name == "Source" && IsElement(node, "ResourceDictionary")) {
                references->push_back({value, PartKind::ResourceDictionary});
            } else if (value.find("ContextColor") != std::string::npos) {
                // Only then split: a path's geometry may be megabytes of words.
                const std::vector<std::string> words = Words(value);
                if (words.size() >= 2 && words[0] == "ContextColor") references->push_back({words[1], PartKind::ColorProfile});
            }
        }
        CollectReferences(node->children, references);
    }
}

HRESULT ParseMarkup(Package& package, const PartEntry& part, std::vector<Reference>* references) {
    std::string bytes;
    if (const HRESULT status = package.ReadWhole(part, &bytes); FAILED(status)) return status;
    // The same limits as the object model's own parse of the page: huge
    // attribute values accepted, nesting bounded (the walk below recurses).
    Xml::ParseFailure failure;
    const Xml::DocumentPtr document = Xml::ParseMarkup(bytes, Xml::MarkupLimits{}, &failure);
    if (!document)
        return package.Fail(XPS_E_INVALID_MARKUP, "the markup of " + part.name +
                                                      (failure.tooDeep ? " is nested too deeply: " : " is not well-formed: ") +
                                                      failure.message);
    CollectReferences(xmlDocGetRootElement(document.get()), references);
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
        add(package.Find(ResolveReference(page.name, reference.target)), reference.role);

    // Dictionaries may name fonts, images and profiles of their own, relative
    // to themselves. A dictionary's own Source names are not followed; each
    // dictionary found is read once.
    for (std::size_t i = 0; i < dictionaries.size(); ++i) {
        const PartEntry* dictionary = dictionaries[i];
        references.clear();
        if (const HRESULT status = ParseMarkup(package, *dictionary, &references); FAILED(status)) return status;
        for (const Reference& reference : references)
            if (reference.role != PartKind::ResourceDictionary)
                add(package.Find(ResolveReference(dictionary->name, reference.target)), reference.role);
    }
    return S_OK;
}

}  // namespace Brindle::Runtime::Pipeline
