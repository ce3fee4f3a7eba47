// Namespaces understood here: the two XPS vocabularies, their resource-key
// namespaces (and the XAML one some producers write for x:Key), xml: and
// markup compatibility. Anything else must be declared ignorable.

#include "xpsom/MarkupReader.h"

#include <cstdint>
#include <cstring>

#include "xpsom/MarkupFailure.h"
#include "xpsom/ValueParse.h"

namespace Brindle::Runtime::Xpsom {
namespace {

constexpr std::string_view XpsNamespaces[] = {"http://schemas.microsoft.com/xps/2005/06",
                                              "http://schemas.openxps.org/oxps/v1.0"};
constexpr std::string_view KeyNamespaces[] = {"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key",
                                              "http://schemas.openxps.org/oxps/v1.0/resourcedictionary-key",
                                              "http://schemas.microsoft.com/winfx/2006/xaml"};
constexpr std::string_view CompatibilityNamespaces[] = {"http://schemas.openxmlformats.org/markup-compatibility/2006",
                                                        "http://schemas.microsoft.com/winfx/2006/markup-compatibility"};

std::string_view View(const xmlChar* text) {
    return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

template <std::size_t N>
bool OneOf(std::string_view uri, const std::string_view (&names)[N]) {
    for (std::string_view name : names)
        if (uri == name) return true;
    return false;
}

enum class Vocabulary : std::uintptr_t { Unclassified, Xps, Key, Compatibility, Xml, Other };

// The vocabulary of a namespace declaration, worked out once per declaration
// and kept in its application field: every element of a page shares a few
// declarations, and comparing their URIs for each would cost more than the
// rest of reading the element.
Vocabulary VocabularyOf(const xmlNs* ns) {
    if (!ns) return Vocabulary::Other;
    auto known = static_cast<Vocabulary>(reinterpret_cast<std::uintptr_t>(ns->_private));
    if (known != Vocabulary::Unclassified) return known;
    const std::string_view uri = View(ns->href);
    known = OneOf(uri, XpsNamespaces)             ? Vocabulary::Xps
            : OneOf(uri, KeyNamespaces)           ? Vocabulary::Key
            : OneOf(uri, CompatibilityNamespaces) ? Vocabulary::Compatibility
            : uri == "http://www.w3.org/XML/1998/namespace" ? Vocabulary::Xml
                                                            : Vocabulary::Other;
    const_cast<xmlNs*>(ns)->_private = reinterpret_cast<void*>(static_cast<std::uintptr_t>(known));
    return known;
}

bool IsCompatibility(const xmlNs* ns) { return VocabularyOf(ns) == Vocabulary::Compatibility; }
bool IsKey(const xmlNs* ns) { return VocabularyOf(ns) == Vocabulary::Key; }
bool IsXml(const xmlNs* ns) { return VocabularyOf(ns) == Vocabulary::Xml; }

bool Understood(std::string_view uri) {
    for (std::string_view name : XpsNamespaces)
        if (uri == name) return true;
    for (std::string_view name : KeyNamespaces)
        if (uri == name) return true;
    return false;
}

// The text of an mc: attribute of the element, if any.
std::optional<std::string_view> CompatibilityAttribute(const xmlNode* element, const char* name) {
    for (const xmlAttr* attribute = element->properties; attribute; attribute = attribute->next) {
        if (!IsCompatibility(attribute->ns) || std::strcmp(reinterpret_cast<const char*>(attribute->name), name) != 0)
            continue;
        if (attribute->children && attribute->children->type == XML_TEXT_NODE && !attribute->children->next)
            return View(attribute->children->content);
        return std::string_view();
    }
    return std::nullopt;
}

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

std::string NamespaceOfPrefix(const xmlNode* element, std::string_view prefix) {
    const std::string text(prefix);
    const xmlNs* ns = xmlSearchNs(element->doc, const_cast<xmlNode*>(element),
                                  reinterpret_cast<const xmlChar*>(text.c_str()));
    return ns ? std::string(View(ns->href)) : std::string();
}

// Whether an mc:Ignorable on the element or an ancestor names the namespace.
bool IsIgnorable(const xmlNode* element, std::string_view uri) {
    for (const xmlNode* node = element; node && node->type == XML_ELEMENT_NODE; node = node->parent) {
        const std::optional<std::string_view> ignorable = CompatibilityAttribute(node, "Ignorable");
        if (!ignorable) continue;
        for (std::string_view prefix : Words(*ignorable))
            if (NamespaceOfPrefix(node, prefix) == uri) return true;
    }
    return false;
}

// Whether an mc:ProcessContent above the ignorable element names it
// ("prefix:Name" or "prefix:*").
bool ProcessesContent(const xmlNode* element) {
    const std::string_view uri = View(element->ns->href);
    for (const xmlNode* node = element->parent; node && node->type == XML_ELEMENT_NODE; node = node->parent) {
        const std::optional<std::string_view> listed = CompatibilityAttribute(node, "ProcessContent");
        if (!listed) continue;
        for (std::string_view name : Words(*listed)) {
            const std::size_t colon = name.find(':');
            if (colon == std::string_view::npos) continue;
            const std::string_view local = name.substr(colon + 1);
            if (NamespaceOfPrefix(node, name.substr(0, colon)) == uri && (local == "*" || local == LocalName(element)))
                return true;
        }
    }
    return false;
}

[[noreturn]] void Refuse(const xmlNode* node, const std::string& what) {
    throw MarkupFailure(XPS_E_INVALID_MARKUP, "line " + std::to_string(LineOf(node)) + ": " + what, true);
}

// The Choice whose required namespaces are all understood, else the
// Fallback; null when neither applies.
const xmlNode* ChooseAlternative(const xmlNode* alternate) {
    const xmlNode* fallback = nullptr;
    for (const xmlNode* child = alternate->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        if (!IsCompatibility(child->ns)) {
            if (child->ns && IsIgnorable(child, View(child->ns->href))) continue;
            Refuse(child, "only Choice and Fallback may stand in AlternateContent");
        }
        if (LocalName(child) == "Choice") {
            // Requires is written without a namespace: the prefixes of the
            // namespaces this branch needs.
            std::optional<std::string_view> required;
            for (const xmlAttr* a = child->properties; a; a = a->next)
                if (!a->ns && View(a->name) == "Requires")
                    required = a->children ? View(a->children->content) : std::string_view();
            if (!required) Refuse(child, "Choice without Requires");
            bool all = true;
            for (std::string_view prefix : Words(*required)) all = all && Understood(NamespaceOfPrefix(child, prefix));
            if (all) return child;
        } else if (LocalName(child) == "Fallback") {
            if (!fallback) fallback = child;
        } else {
            Refuse(child, "only Choice and Fallback may stand in AlternateContent");
        }
    }
    return fallback;
}

void CollectChildren(const xmlNode* parent, std::vector<const xmlNode*>* out) {
    for (const xmlNode* child = parent->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        const Vocabulary vocabulary = VocabularyOf(child->ns);
        if (vocabulary == Vocabulary::Xps || vocabulary == Vocabulary::Key) {
            out->push_back(child);
        } else if (IsCompatibility(child->ns)) {
            if (LocalName(child) != "AlternateContent")
                Refuse(child, "unexpected markup-compatibility element " + std::string(LocalName(child)));
            if (const xmlNode* chosen = ChooseAlternative(child)) CollectChildren(chosen, out);
        } else if (child->ns && IsIgnorable(child, View(child->ns->href))) {
            if (ProcessesContent(child)) CollectChildren(child, out);
        } else {
            Refuse(child, "element " + std::string(LocalName(child)) + " of an unknown namespace " +
                              (child->ns ? std::string(View(child->ns->href)) : std::string("(none)")));
        }
    }
}

}  // namespace

Xml::DocumentPtr ReadMarkup(IStream* markup) {
    Xml::ParseFailure failure;
    Xml::DocumentPtr document =
        Xml::ParseMarkup(markup, Xml::MarkupLimits{MaxMarkupDepth, MaxMarkupNodes}, &failure);
    if (!document) {
        if (failure.outOfMemory) throw MarkupFailure(E_OUTOFMEMORY, "the markup does not fit in memory", true);
        throw MarkupFailure(XPS_E_INVALID_MARKUP,
                            (failure.tooDeep          ? "the markup is nested too deeply: "
                             : failure.tooManyNodes ? "the markup holds too many nodes: "
                                                    : "the markup is not well-formed: ") +
                                failure.message,
                            true);
    }
    return document;
}

std::string_view LocalName(const xmlNode* node) { return View(node->name); }

bool IsXpsNamespace(const xmlNs* ns) { return VocabularyOf(ns) == Vocabulary::Xps; }

bool IsXpsElement(const xmlNode* node, std::string_view name) {
    return node && node->type == XML_ELEMENT_NODE && IsXpsNamespace(node->ns) && LocalName(node) == name;
}

int LineOf(const xmlNode* node) { return static_cast<int>(xmlGetLineNo(node)); }

std::vector<const xmlNode*> ChildElements(const xmlNode* parent) {
    std::vector<const xmlNode*> children;
    CollectChildren(parent, &children);
    return children;
}

ElementReader::ElementReader(const xmlNode* element) : element_(element) {
    attributes_.reserve(8);
    for (const xmlAttr* attribute = element->properties; attribute; attribute = attribute->next) {
        std::string_view name = View(attribute->name);
        const bool plain = !attribute->ns;
        if (!plain && IsXml(attribute->ns)) {
            if (name != "lang") continue;
            name = "xml:lang";
        } else if (!plain && IsKey(attribute->ns)) {
            if (name != "Key") Refuse(element, "unknown attribute x:" + std::string(name));
        } else if (!plain && IsCompatibility(attribute->ns)) {
            continue;
        } else if (!plain && !IsXpsNamespace(attribute->ns)) {
            if (IsIgnorable(element, View(attribute->ns->href))) continue;
            Refuse(element, "attribute " + std::string(name) + " of an unknown namespace " +
                                std::string(View(attribute->ns->href)));
        }
        std::string_view value;
        const xmlNode* text = attribute->children;
        if (text && text->type == XML_TEXT_NODE && !text->next) {
            value = View(text->content);
        } else if (text) {
            xmlChar* joined = xmlNodeListGetString(element->doc, text, 1);
            copies_.emplace_back(joined ? reinterpret_cast<const char*>(joined) : "");
            xmlFree(joined);
            value = copies_.back();
        }
        if (!plain && IsKey(attribute->ns)) key_ = value;
        else attributes_.emplace_back(name, value);
    }
    const std::string_view elementName = Name();
    for (const xmlNode* child : ChildElements(element)) {
        const std::string_view childName = LocalName(child);
        const std::size_t dot = childName.find('.');
        if (dot == std::string_view::npos || !IsXpsNamespace(child->ns)) {
            children_.push_back(child);
            continue;
        }
        if (childName.substr(0, dot) != elementName)
            Refuse(child, "property element " + std::string(childName) + " inside " + std::string(elementName));
        properties_.emplace_back(childName.substr(dot + 1), child);
    }
}

std::optional<std::string_view> ElementReader::Attribute(std::string_view name) const {
    for (const auto& [attribute, value] : attributes_)
        if (attribute == name) return value;
    return std::nullopt;
}

const xmlNode* ElementReader::Property(std::string_view property) const {
    asked_.resize(properties_.size());
    for (std::size_t i = 0; i < properties_.size(); ++i) {
        if (properties_[i].first != property) continue;
        asked_[i] = true;
        return properties_[i].second;
    }
    return nullptr;
}

void ElementReader::RefuseUnknownProperties() const {
    asked_.resize(properties_.size());
    for (std::size_t i = 0; i < properties_.size(); ++i)
        if (!asked_[i])
            Refuse(properties_[i].second, "<" + std::string(Name()) + "> has no property " +
                                              std::string(properties_[i].first));
}

std::string ElementReader::Where(std::string_view attribute) const {
    std::string where = "line " + std::to_string(Line()) + ", <" + std::string(Name());
    if (!attribute.empty()) where += " " + std::string(attribute);
    return where + ">: ";
}

const xmlNode* PropertyValue(const xmlNode* property) {
    const std::vector<const xmlNode*> children = ChildElements(property);
    if (children.size() != 1)
        Refuse(property, std::string(LocalName(property)) + " must hold exactly one element");
    return children.front();
}

}  // namespace Brindle::Runtime::Xpsom
