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

// Parses a whole document into *document. Any allocation failure inside
// libxml2 during the parse fails it with E_OUTOFMEMORY. A document that is not
// well-formed (or has no root element, or declares a document type) fails
// with E_INVALIDARG and what is wrong, at which line and column; the caller
// gives the failure the status its format has for it.
Status ParseDocument(const std::string& bytes, DocumentPtr* document);

// For tests: every allocation that libxml2 makes after the next `count`
// fails (-1: none does), so that a parse can be run out of memory at each
// of its allocations in turn.
void FailXmlAllocationsAfter(long count);

// For markup that may be large: page markup holds single attribute values
// of many megabytes (one path's geometry), which libxml2 refuses unless told
// that huge input is allowed. Element nesting beyond `maxDepth` stops the
// parse instead, so that whoever walks the tree recursively has a bound.
struct MarkupLimits {
    int maxDepth = 2000;
};
// Why markup was refused: the reason, and whether it was the nesting that
// went past MarkupLimits::maxDepth (the markup's callers report that
// differently from a document that is not well-formed).
struct ParseFailure {
    std::string message;  // with the line and column
    bool tooDeep = false;
    bool outOfMemory = false;
};
DocumentPtr ParseMarkup(const std::string& bytes, const MarkupLimits& limits, ParseFailure* failure);
// The same, read from the stream's current position to its end in pieces:
// no copy of the whole markup is held while its tree is built.
DocumentPtr ParseMarkup(IStream* stream, const MarkupLimits& limits, ParseFailure* failure);

// The text content of a node: for an element or document, the text of all
// its descendants; for an attribute, text or comment, its value.
std::string TextContent(const xmlNode* node);

}  // namespace Brindle::Runtime::Xml
