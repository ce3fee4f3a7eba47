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

// For markup that may be large: page markup holds single attribute values
// of many megabytes (one path's geometry), which libxml2 refuses unless told
// that huge input is allowed. Element nesting beyond `maxDepth` stops the
// parse instead, so that whoever walks the tree recursively has a bound.
struct MarkupLimits {
    int maxDepth = 2000;
};
struct ParseFailure {
    std::string message;  // with the line and column
    bool tooDeep = false; // nesting went past MarkupLimits::maxDepth
};
DocumentPtr ParseMarkup(const std::string& bytes, const MarkupLimits& limits, ParseFailure* failure);
// The same, read from the stream's current position to its end in pieces:
// no copy of the whole markup is held while its tree is built.
DocumentPtr ParseMarkup(IStream* stream, const MarkupLimits& limits, ParseFailure* failure);

// The text content of a node: for an element or document, the text of all
// its descendants; for an attribute, text or comment, its value.
std::string TextContent(const xmlNode* node);

}  // namespace Brindle::Runtime::Xml
