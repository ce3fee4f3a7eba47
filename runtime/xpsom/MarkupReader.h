#pragma once
// Reading XPS markup with libxml2: the parse itself (huge values allowed,
// depth bounded, no DTD, no entities, no network) and the walk over an
// element's attributes, property elements and children with markup
// compatibility applied, so that the element parsers see XPS alone.

#include <libxml/tree.h>

#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xml/XmlParse.h"
#include "xpsom/MarkupLimits.h"

namespace Brindle::Runtime::Xpsom {


// Parses page or dictionary markup (UTF-8 or UTF-16, with or without a
// byte-order mark) from the stream's current position; throws MarkupFailure
// when it is not well-formed or too deep.
Xml::DocumentPtr ReadMarkup(IStream* markup);

std::string_view LocalName(const xmlNode* node);
bool IsXpsNamespace(const xmlNs* ns);
// An element of the XPS vocabulary (either namespace) with this name.
bool IsXpsElement(const xmlNode* node, std::string_view name);
int LineOf(const xmlNode* node);

// The child elements of an element as XPS sees them: mc:AlternateContent
// replaced by its chosen branch, elements of ignorable namespaces dropped
// (or replaced by their content under mc:ProcessContent). An element of a
// namespace that is neither understood nor ignorable is refused.
std::vector<const xmlNode*> ChildElements(const xmlNode* parent);

// One element's attributes and property elements ("Path.Fill"), by name.
class ElementReader {
public:
    explicit ElementReader(const xmlNode* element);

    const xmlNode* Node() const { return element_; }
    std::string_view Name() const { return LocalName(element_); }
    int Line() const { return LineOf(element_); }

    // The attribute's text (no namespace, or xml:lang as "xml:lang").
    std::optional<std::string_view> Attribute(std::string_view name) const;
    // The property element "<Name>.<property>", if any.
    const xmlNode* Property(std::string_view property) const;
    // The x:Key of a resource.
    std::optional<std::string_view> Key() const { return key_; }
    // Child elements that are not property elements.
    const std::vector<const xmlNode*>& Children() const { return children_; }

    // Refuses a property element that no Property() call asked for: an
    // element of the XPS vocabulary this element does not have.
    void RefuseUnknownProperties() const;

    // "line 12, <Path Fill>: " for messages.
    std::string Where(std::string_view attribute) const;

private:
    const xmlNode* element_;
    std::vector<std::pair<std::string_view, std::string_view>> attributes_;
    std::vector<std::pair<std::string_view, const xmlNode*>> properties_;
    mutable std::vector<bool> asked_;  // per property element
    std::vector<const xmlNode*> children_;
    std::optional<std::string_view> key_;
    std::list<std::string> copies_;  // attribute text libxml2 holds in pieces
};

// The single value element inside a property element; throws when there is
// none or more than one.
const xmlNode* PropertyValue(const xmlNode* property);

}  // namespace Brindle::Runtime::Xpsom
