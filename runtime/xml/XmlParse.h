#pragma once
// Parsing of untrusted XML for the runtime's services. A document is parsed
// without network access, without loading or declaring a DTD (a document
// type declaration stops the parse: print documents never carry one, and
// refusing it keeps entity bombs out) and without expanding entities.

#include <libxml/tree.h>

#include <memory>
#include <string>

#include "com/Status.h"
#include "xml/XmlText.h"

namespace Brindle::Runtime::Xml {

struct DocumentDeleter {
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};
using DocumentPtr = std::unique_ptr<xmlDoc, DocumentDeleter>;

// Parses a whole document into *document. A document that is not
// well-formed (or has no root element, or declares a document type) fails
// with E_INVALIDARG and what is wrong, at which line and column; the caller
// gives the failure the status its format has for it.
Status ParseDocument(const std::string& bytes, DocumentPtr* document);

// The text content of a node: for an element or document, the text of all
// its descendants; for an attribute, text or comment, its value.
std::string TextContent(const xmlNode* node);

}  // namespace Brindle::Runtime::Xml
