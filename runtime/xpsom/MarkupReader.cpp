// Markup compatibility: elements and attributes of a namespace that an
// mc:Ignorable on the element or above names are left out (or, for an
// element named by mc:ProcessContent, replaced by its content), and
// mc:AlternateContent gives way to its first Choice whose namespaces are
// understood, else its Fallback.

#include "xpsom/MarkupReader.h"

#include "com/Status.h"
#include "xpsom/ValueParse.h"

namespace Brindle::Runtime::Xpsom {
namespace {

// The xml prefix is bound to this namespace without any declaration, so it is returned directly
// instead of being looked up.
constexpr std::string_view XmlNamespace = "http://www.w3.org/XML/1998/namespace";

Vocabulary VocabularyOfElement(const MarkupElement* element) { return element->name->vocabulary; }

// The text of an mc: attribute of the element, if any.
std::optional<std::string_view> CompatibilityAttribute(const MarkupElement* element, std::string_view name) {
    for (std::uint32_t i = 0; i < element->attributeCount; ++i) {
        const MarkupAttribute& attribute = element->attributes[i];
        // Only the first attribute of that local name in the compatibility vocabulary is seen.
        if (attribute.name->vocabulary == Vocabulary::Compatibility && attribute.name->localName == name)
            return attribute.value;
    }
    return std::nullopt;
}

// Splits on markup whitespace, dropping empty pieces: "  a  b " gives "a" and "b"; an empty or
// all-space text gives no words.
std::vector<std::string_view> Words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsMarkupSpace(text[i])) ++i;
        std::size_t end = i;
        while (end < text.size() && !IsMarkupSpace(text[end])) ++end;
        if (end > i) words.push_back(text.substr(i, end - i));
        i = end;
    }
    return words;
}

// The namespace a prefix stands for at the element: the nearest declaration
// on it or above; empty when none binds it.
std::string_view NamespaceOfPrefix(const MarkupElement* element, std::string_view prefix) {
    if (prefix == "xml") return XmlNamespace;
    // Searching from the element outward makes the nearest declaration win over an outer one of
    // the same prefix; a prefix bound nowhere gives the empty string.
    for (const MarkupElement* node = element; node; node = node->parent)
        for (std::uint32_t i = 0; i < node->namespaceCount; ++i)
            if (node->namespaces[i].prefix == prefix) return node->namespaces[i].uri;
    return {};
}

// Whether an mc:Ignorable on the element or an ancestor names the namespace.
bool IsIgnorable(const MarkupElement* element, std::string_view uri) {
    // A name without a namespace is never ignorable.
    if (uri.empty()) return false;
    for (const MarkupElement* node = element; node; node = node->parent) {
        const std::optional<std::string_view> ignorable = CompatibilityAttribute(node, "Ignorable");
        if (!ignorable) continue;
        // Each Ignorable list's prefixes are resolved at the element that carries the list, not at
        // the element being tested.
        for (std::string_view prefix : Words(*ignorable))
            if (NamespaceOfPrefix(node, prefix) == uri) return true;
    }
    return false;
}

// Whether an mc:ProcessContent above the ignorable element names it
// ("prefix:Name" or "prefix:*").
bool ProcessesContent(const MarkupElement* element) {
    const std::string_view uri = element->name->uri;
    // The search starts at the parent: a ProcessContent on the ignorable element itself does not
    // count.
    for (const MarkupElement* node = element->parent; node; node = node->parent) {
        const std::optional<std::string_view> listed = CompatibilityAttribute(node, "ProcessContent");
        if (!listed) continue;
        for (std::string_view name : Words(*listed)) {
            const std::size_t colon = name.find(':');
            // Entries without a prefix cannot name a namespace and are skipped.
            if (colon == std::string_view::npos) continue;
            const std::string_view local = name.substr(colon + 1);
            if (NamespaceOfPrefix(node, name.substr(0, colon)) == uri && (local == "*" || local == LocalName(element)))
                return true;
        }
    }
    return false;
}


// Only the XPS and key vocabularies count as understood; a Choice requiring any other namespace is
// passed over.
bool Understood(std::string_view uri) {
    const Vocabulary vocabulary = VocabularyOf(uri);
    return vocabulary == Vocabulary::Xps || vocabulary == Vocabulary::Key;
}

// The Choice whose required namespaces are all understood, else the
// Fallback; null when neither applies.
const MarkupElement* ChooseAlternative(const MarkupElement* alternate) {
    const MarkupElement* fallback = nullptr;
    // Choices are tried in document order and the first that qualifies is returned at once, even
    // when a Fallback came before it; children after it are then not checked.
    for (const MarkupElement* child = alternate->firstChild; child; child = child->next) {
        if (VocabularyOfElement(child) != Vocabulary::Compatibility) {
            // Foreign children of an ignorable namespace are passed over; any other child outside
            // the compatibility vocabulary fails.
            if (IsIgnorable(child, child->name->uri)) continue;
            Refuse(child, "only Choice and Fallback may stand in AlternateContent");
        }
        if (LocalName(child) == "Choice") {
            // Requires is written without a namespace: the prefixes of the
            // namespaces this branch needs.
            std::optional<std::string_view> required;
            for (std::uint32_t i = 0; i < child->attributeCount; ++i)
                if (child->attributes[i].name->uri.empty() && child->attributes[i].name->localName == "Requires")
                    required = child->attributes[i].value;
            if (!required) Refuse(child, "Choice without Requires");
            // A Requires with no prefixes qualifies at once; one prefix whose namespace is unbound
            // or not understood rejects the Choice.
            bool all = true;
            for (std::string_view prefix : Words(*required)) all = all && Understood(NamespaceOfPrefix(child, prefix));
            if (all) return child;
        } else if (LocalName(child) == "Fallback") {
            // Only the first Fallback is kept.
            if (!fallback) fallback = child;
        } else {
            Refuse(child, "only Choice and Fallback may stand in AlternateContent");
        }
    }
    return fallback;
}

// Flattens compatibility markup into `out` in document order: the children of a chosen branch or
// of a processed element take that element's place, recursively, so nested AlternateContent
// resolves too. An ignorable element not named by ProcessContent drops out with all it holds.
void CollectChildren(const MarkupElement* parent, std::vector<const MarkupElement*>* out) {
    for (const MarkupElement* child = parent->firstChild; child; child = child->next) {
        const Vocabulary vocabulary = VocabularyOfElement(child);
        if (vocabulary == Vocabulary::Xps || vocabulary == Vocabulary::Key) {
            out->push_back(child);
        } else if (vocabulary == Vocabulary::Compatibility) {
            // AlternateContent is the only compatibility element allowed here; a bare Choice or
            // Fallback outside it fails.
            if (LocalName(child) != "AlternateContent")
                Refuse(child, "unexpected markup-compatibility element " + std::string(LocalName(child)));
            // When no Choice qualifies and there is no Fallback, the AlternateContent contributes
            // nothing.
            if (const MarkupElement* chosen = ChooseAlternative(child)) CollectChildren(chosen, out);
        } else if (IsIgnorable(child, child->name->uri)) {
            if (ProcessesContent(child)) CollectChildren(child, out);
        } else {
            Refuse(child, "element " + std::string(LocalName(child)) + " of an unknown namespace " +
                              (child->name->uri.empty() ? std::string("(none)") : child->name->uri));
        }
    }
}

}  // namespace

std::string_view LocalName(const MarkupElement* element) { return element->name->localName; }

bool IsXpsNamespace(const MarkupElement* element) { return VocabularyOfElement(element) == Vocabulary::Xps; }

// A null element is accepted and gives false.
bool IsXpsElement(const MarkupElement* element, std::string_view name) {
    return element && IsXpsNamespace(element) && LocalName(element) == name;
}

int LineOf(const MarkupElement* element) { return element->line; }

// The children as the element parsers see them, after the compatibility rules above.
std::vector<const MarkupElement*> ChildElements(const MarkupElement* parent) {
    std::vector<const MarkupElement*> children;
    CollectChildren(parent, &children);
    return children;
}

// Sorts the element's attributes and children: kept attributes go to `attributes`, an x:Key to
// `key`, XPS children with a dot in their name to `properties`, and all other children to
// `children`.
ElementReader::ElementReader(const MarkupElement* element) : element(element) {
    attributes.reserve(element->attributeCount);
    for (std::uint32_t i = 0; i < element->attributeCount; ++i) {
        const MarkupAttribute& attribute = element->attributes[i];
        std::string_view name = attribute.name->localName;
        const Vocabulary vocabulary = attribute.name->vocabulary;
        // Of the xml: attributes only lang is kept, under the name "xml:lang"; others are dropped.
        if (vocabulary == Vocabulary::Xml) {
            if (name != "lang") continue;
            name = "xml:lang";
        } else if (vocabulary == Vocabulary::Key) {
            // Key is the only attribute allowed from the key vocabulary.
            if (name != "Key") Refuse(element, "unknown attribute x:" + std::string(name));
        } else if (vocabulary == Vocabulary::Compatibility) {
            // Compatibility attributes are read only by the compatibility functions above and are
            // not offered to the parsers.
            continue;
        } else if (vocabulary == Vocabulary::Other) {
            // An attribute of another namespace is dropped when an Ignorable on the element or
            // above names its namespace, else it fails.
            if (IsIgnorable(element, attribute.name->uri)) continue;
            Refuse(element, "attribute " + std::string(name) + " of an unknown namespace " + attribute.name->uri);
        }
        // When x:Key appears twice, the later value is kept.
        if (vocabulary == Vocabulary::Key) key = attribute.value;
        else attributes.emplace_back(name, attribute.value);
    }
    const std::string_view elementName = Name();
    for (const MarkupElement* child : ChildElements(element)) {
        const std::string_view childName = LocalName(child);
        const std::size_t dot = childName.find('.');
        // An undotted name, or a dotted one outside the XPS namespace, is an ordinary child.
        if (dot == std::string_view::npos || !IsXpsNamespace(child)) {
            children.push_back(child);
            continue;
        }
        // A property element must be named after its owner: inside <Path>, "Path.Fill" gives the
        // property "Fill", while "Canvas.Fill" fails.
        if (childName.substr(0, dot) != elementName)
            Refuse(child, "property element " + std::string(childName) + " inside " + std::string(elementName));
        properties.emplace_back(childName.substr(dot + 1), child);
    }
}

// Linear search; when a name appears twice, the first value is returned.
std::optional<std::string_view> ElementReader::Attribute(std::string_view name) const {
    for (const auto& [attribute, value] : attributes)
        if (attribute == name) return value;
    return std::nullopt;
}

const MarkupElement* ElementReader::Property(std::string_view property) const {
    // `asked` grows here on first use and records which properties were read; only the first of
    // two same-named property elements is ever marked, so RefuseUnknownProperties refuses the
    // second.
    asked.resize(properties.size());
    for (std::size_t i = 0; i < properties.size(); ++i) {
        if (properties[i].first != property) continue;
        asked[i] = true;
        return properties[i].second;
    }
    return nullptr;
}

// Meaningful only after every Property call for the element: any property element not asked for
// fails, the first such in document order being reported.
void ElementReader::RefuseUnknownProperties() const {
    asked.resize(properties.size());
    for (std::size_t i = 0; i < properties.size(); ++i)
        if (!asked[i])
            Refuse(properties[i].second, "<" + std::string(Name()) + "> has no property " +
                                              std::string(properties[i].first));
}

// The place is the element's line only; PlaceOf adds the element and attribute names.
void Refuse(const MarkupElement* element, const std::string& what) {
    Fail(XPS_E_INVALID_MARKUP, what, AtLine(LineOf(element)));
}

// Names the element and, when given, the attribute: "Path" with "Fill" becomes "Path Fill", at the
// element's line.
Place ElementReader::PlaceOf(std::string_view attribute) const {
    std::string what(Name());
    if (!attribute.empty()) what += " " + std::string(attribute);
    return AtLine(Line(), std::move(what));
}

// Counts children after compatibility processing, so an AlternateContent that resolves to one
// element counts as that one; zero or several fail at the property element.
const MarkupElement* PropertyValue(const MarkupElement* property) {
    const std::vector<const MarkupElement*> children = ChildElements(property);
    if (children.size() != 1)
        Refuse(property, std::string(LocalName(property)) + " must hold exactly one element");
    return children.front();
}

}  // namespace Brindle::Runtime::Xpsom
