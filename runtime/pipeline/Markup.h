#pragma once
// Small reads of parsed package XML: elements are matched by local name
// alone, since producers differ in the namespaces they write.

#include <libxml/tree.h>

#include <cstring>
#include <optional>
#include <string>

namespace Brindle::Runtime::Pipeline {

inline bool IsElement(const xmlNode* node, const char* localName) {
    return node && node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), localName) == 0;
}

// The value of an attribute without a namespace.
inline std::optional<std::string> Attribute(const xmlNode* node, const char* name) {
    for (const xmlAttr* attribute = node->properties; attribute; attribute = attribute->next) {
        if (attribute->ns || std::strcmp(reinterpret_cast<const char*>(attribute->name), name) != 0) continue;
        xmlChar* value = xmlNodeListGetString(node->doc, attribute->children, 1);
        std::string text = value ? reinterpret_cast<const char*>(value) : "";
        xmlFree(value);
        return text;
    }
    return std::nullopt;
}

}  // namespace Brindle::Runtime::Pipeline
