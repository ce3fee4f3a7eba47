#pragma once
// Reading XPS markup: the walk over an element's attributes, property
// elements and children with markup compatibility applied, so that the
// element parsers see XPS alone. The markup itself is read by
// ReadMarkupTree (MarkupTree.h).

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "com/Status.h"
#include "xpsom/MarkupLimits.h"
#include "xpsom/MarkupTree.h"

namespace Brindle::Runtime::Xpsom {

std::string_view LocalName(const MarkupElement* element);
// Whether the element is of the XPS vocabulary (either namespace).
bool IsXpsNamespace(const MarkupElement* element);
// An element of the XPS vocabulary with this name.
bool IsXpsElement(const MarkupElement* element, std::string_view name);
int LineOf(const MarkupElement* element);

// Ends the parse with XPS_E_INVALID_MARKUP at the element's line.
[[noreturn]] void Refuse(const MarkupElement* element, const std::string& what);

// The child elements of an element as XPS sees them: mc:AlternateContent
// replaced by its chosen branch, elements of ignorable namespaces dropped
// (or replaced by their content under mc:ProcessContent). An element of a
// namespace that is neither understood nor ignorable is refused.
std::vector<const MarkupElement*> ChildElements(const MarkupElement* parent);

// One element's attributes and property elements ("Path.Fill"), by name.
class ElementReader {
public:
    explicit ElementReader(const MarkupElement* element);

    const MarkupElement* Node() const { return element; }
    std::string_view Name() const { return LocalName(element); }
    int Line() const { return LineOf(element); }

    // The attribute's text (no namespace, or xml:lang as "xml:lang").
    std::optional<std::string_view> Attribute(std::string_view name) const;
    // The property element "<Name>.<property>", if any.
    const MarkupElement* Property(std::string_view property) const;
    // The x:Key of a resource.
    std::optional<std::string_view> Key() const { return key; }
    // Child elements that are not property elements.
    const std::vector<const MarkupElement*>& Children() const { return children; }

    // Refuses a property element that no Property() call asked for: an
    // element of the XPS vocabulary this element does not have.
    void RefuseUnknownProperties() const;

    // Where the element and one of its attributes lie, for a failure.
    Place PlaceOf(std::string_view attribute) const;

private:
    const MarkupElement* element;
    std::vector<std::pair<std::string_view, std::string_view>> attributes;
    std::vector<std::pair<std::string_view, const MarkupElement*>> properties;
    mutable std::vector<bool> asked;  // per property element
    std::vector<const MarkupElement*> children;
    std::optional<std::string_view> key;
};

// The single value element inside a property element; throws when there is
// none or more than one.
const MarkupElement* PropertyValue(const MarkupElement* property);

}  // namespace Brindle::Runtime::Xpsom
