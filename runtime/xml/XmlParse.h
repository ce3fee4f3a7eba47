#pragma once
// Parsing of untrusted XML for the runtime's services. A document is parsed
// without network access, without loading or declaring a DTD (a document
// type declaration stops the parse: print documents never carry one, and
// refusing it keeps entity bombs out) and without expanding entities.

#include <libxml/tree.h>

#include <memory>
#include <string>

#include "xml/XmlText.h"

namespace Brindle::Runtime::Xml {

struct DocumentDeleter {
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};
using DocumentPtr = std::unique_ptr<xmlDoc, DocumentDeleter>;

// The parsed document, or null with *error saying what is wrong and at
// which line and column.
DocumentPtr ParseDocument(const std::string& bytes, std::string* error);

// The text content of a node: for an element or document, the text of all
// its descendants; for an attribute, text or comment, its value.
std::string TextContent(const xmlNode* node);

}  // namespace Brindle::Runtime::Xml
