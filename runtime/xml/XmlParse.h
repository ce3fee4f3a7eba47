#pragma once
// Parsing of untrusted XML for the runtime's services. A document is parsed
// without network access, without loading or declaring a DTD (a document
// type declaration stops the parse: print documents never carry one, and
// refusing it keeps entity bombs out) and without expanding entities.

#include <libxml/tree.h>

#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "com/Status.h"
#include "com/StreamText.h"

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
// parse instead, so that whoever walks the tree recursively has a bound, and
// so does a node past `maxNodes` (elements, attributes and runs of text
// counted together), so that memory follows what was read rather than what
// a few bytes of markup can ask for (four bytes, "<a/>", make one node).
// The caller gives both; those of page markup are in xpsom/MarkupLimits.h.
struct MarkupLimits {
    int maxDepth;
    long long maxNodes;
};
// Why markup was refused: the reason, and whether it was the nesting that
// went past MarkupLimits::maxDepth or the count past maxNodes (the markup's
// callers report those differently from a document that is not
// well-formed).
struct ParseFailure {
    std::string message;  // with the line and column
    bool tooDeep = false;
    bool tooManyNodes = false;
    bool outOfMemory = false;
};
DocumentPtr ParseMarkup(const std::string& bytes, const MarkupLimits& limits, ParseFailure* failure);
// The same, read from the stream's current position to its end in pieces:
// no copy of the whole markup is held while its tree is built.
DocumentPtr ParseMarkup(IStream* stream, const MarkupLimits& limits, ParseFailure* failure);

// Markup read as a stream of element events, with no document tree built:
// the caller keeps what it needs, in the form it needs. Texts, comments and
// processing instructions are counted against the limits and passed over.
struct MarkupNamespace {
    std::string_view prefix;  // empty for the default namespace
    std::string_view uri;     // empty where a declaration undoes one
};
struct MarkupAttribute {
    // libxml2 keeps one copy of each distinct name and namespace for the
    // whole parse, so `localName.data()` and `uri.data()` identify them
    // while it lasts.
    std::string_view localName;  // "prefix:name" when the prefix is not declared
    std::string_view uri;        // empty: no namespace
    std::string_view value;      // with character and entity references replaced
};
struct MarkupStart {
    std::string_view localName;  // as for attributes
    std::string_view uri;
    int line = 0;
    std::span<const MarkupNamespace> namespaces;  // declared on this element
    std::span<const MarkupAttribute> attributes;
};
class MarkupEvents {
public:
    // An exception thrown here stops the parse and comes out of
    // ReadMarkupEvents, after libxml2 has been left in order.
    virtual void StartElement(const MarkupStart& element) = 0;
    virtual void EndElement() = 0;

protected:
    ~MarkupEvents() = default;
};
// Reads the markup (as ParseMarkup does, with the same limits) into
// `events`; false with the reason when it is refused.
bool ReadMarkupEvents(IStream* stream, const MarkupLimits& limits, MarkupEvents& events, ParseFailure* failure);
// The same, with `read` filling the buffer and giving the count, 0 at the
// end, or a negative count when the markup cannot be read.
bool ReadMarkupEvents(const std::function<long(char*, std::size_t)>& read, const MarkupLimits& limits,
                      MarkupEvents& events, ParseFailure* failure);

// The text content of a node: for an element or document, the text of all
// its descendants; for an attribute, text or comment, its value.
std::string TextContent(const xmlNode* node);

}  // namespace Brindle::Runtime::Xml
