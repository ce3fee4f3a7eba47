#include "xml/XmlParse.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/SAX2.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <vector>
#include <mutex>

#include "com/Text.h"

namespace Brindle::Runtime::Xml {
namespace {

// Whether an allocation of libxml2's failed on this thread since the flag
// was last cleared. libxml2's parser stops at some allocation failures, but
// its tree functions only report theirs and go on (an element loses its
// namespace, an attribute its value), so a document parsed while one
// happened cannot be trusted, whatever the parser says.
thread_local bool allocationFailed = false;
std::atomic<long> allocationsBeforeFailure{-1};  // for tests; -1: none fails

bool MayAllocate() {
    long left = allocationsBeforeFailure.load(std::memory_order_relaxed);
    while (left >= 0) {
        if (left == 0) return false;
        if (allocationsBeforeFailure.compare_exchange_weak(left, left - 1)) return true;
    }
    return true;
}

void* Noted(void* block) {
    if (!block) allocationFailed = true;
    return block;
}
void* XmlMalloc(std::size_t size) { return Noted(MayAllocate() ? std::malloc(size) : nullptr); }
void* XmlRealloc(void* block, std::size_t size) { return Noted(MayAllocate() ? std::realloc(block, size) : nullptr); }
char* XmlStrdup(const char* text) { return static_cast<char*>(Noted(MayAllocate() ? strdup(text) : nullptr)); }

// libxml2 allocates through the C library's functions here too, wrapped to
// note failures; whatever it allocated before keeps working with free().
void InitializeOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlMemSetup(std::free, XmlMalloc, XmlRealloc, XmlStrdup);
        xmlInitParser();
    });
}

struct ParseState {
    bool doctypeSeen = false;
    int doctypeLine = 0;
    int depth = 0;
    int maxDepth = 0;  // 0: no limit of our own
    int tooDeepLine = 0;
    long long nodes = 0;
    long long maxNodes = 0;
    int tooManyNodesLine = 0;
    // libxml2 hands one run of text over in several calls; the run is one
    // node.
    bool inText = false;
    // Events in place of libxml2's tree, when set.
    MarkupEvents* events = nullptr;
    bool rootSeen = false;
    std::exception_ptr thrown;  // by `events`, kept until libxml2 is left
    // The element being handed over: its declarations, attributes and the
    // values that had to be decoded.
    std::vector<MarkupNamespace> namespaces;
    std::vector<MarkupAttribute> attributes;
    std::deque<std::string> decoded;
    // An allocation failed somewhere in libxml2 during the parse. Its parser
    // stops at some of these, but its tree functions only report theirs and
    // go on (an element loses its namespace, an attribute its value), so
    // the document cannot be trusted after any.
    bool outOfMemory = false;
};

// Called for every document type declaration, before any of its content is
// read.
void RefuseDoctype(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* parser = static_cast<xmlParserCtxt*>(context);
    auto* state = static_cast<ParseState*>(parser->_private);
    state->doctypeSeen = true;
    state->doctypeLine = parser->input ? parser->input->line : 0;
    xmlStopParser(parser);
}

void IgnoreError(void*, xmlError*) {}

std::string Trimmed(const char* message) {
    std::string text = message ? message : "not well-formed";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Counts `count` more nodes; past the limit, stops the parser and gives
// false. Called before the tree builder makes them, so that nothing past
// the limit is ever built.
bool CountNodes(xmlParserCtxt* parser, long long count) {
    auto* state = static_cast<ParseState*>(parser->_private);
    state->nodes += count;
    if (state->nodes <= state->maxNodes) return true;
    state->tooManyNodesLine = parser->input ? parser->input->line : 0;
    xmlStopParser(parser);
    return false;
}

// An element's start, in either mode: one level deeper and its element and
// attributes counted; false (the parser stopped) past either limit.
bool EnterElement(xmlParserCtxt* parser, int attributeCount) {
    auto* state = static_cast<ParseState*>(parser->_private);
    state->inText = false;
    if (++state->depth > state->maxDepth) {
        state->tooDeepLine = parser->input ? parser->input->line : 0;
        xmlStopParser(parser);
        return false;
    }
    return CountNodes(parser, 1 + static_cast<long long>(attributeCount));
}

// The tree builder's callbacks, counting the depth and the nodes on the way.
void StartElementCounted(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri,
                         int namespaceCount, const xmlChar** namespaces, int attributeCount, int defaultedCount,
                         const xmlChar** attributes) {
    auto* parser = static_cast<xmlParserCtxt*>(context);
    if (!EnterElement(parser, attributeCount)) return;
    xmlSAX2StartElementNs(context, localName, prefix, uri, namespaceCount, namespaces, attributeCount,
                          defaultedCount, attributes);
}

void EndElementCounted(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri) {
    auto* parser = static_cast<xmlParserCtxt*>(context);
    auto* state = static_cast<ParseState*>(parser->_private);
    state->inText = false;
    --state->depth;
    xmlSAX2EndElementNs(context, localName, prefix, uri);
}

std::string_view View(const xmlChar* text) {
    return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

// The name of an element or attribute: a prefix that no declaration binds
// stays part of the name, as libxml2's own tree keeps it. The result lives
// in the parser's dictionary, as the plain names do.
std::string_view QualifiedName(xmlParserCtxt* parser, const xmlChar* prefix, const xmlChar* uri,
                               const xmlChar* localName) {
    if (!prefix || uri) return View(localName);
    const xmlChar* name = xmlDictQLookup(parser->dict, prefix, localName);
    if (!name) throw std::bad_alloc();
    return View(name);
}

void StartElementEvent(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri,
                       int namespaceCount, const xmlChar** namespaces, int attributeCount, int,
                       const xmlChar** attributes) {
    auto* parser = static_cast<xmlParserCtxt*>(context);
    if (!EnterElement(parser, attributeCount)) return;
    auto* state = static_cast<ParseState*>(parser->_private);
    state->rootSeen = true;
    try {
        state->namespaces.clear();
        for (int i = 0; i < namespaceCount; ++i)
            state->namespaces.push_back({View(namespaces[2 * i]), View(namespaces[2 * i + 1])});
        state->attributes.clear();
        state->decoded.clear();
        // Each attribute is five pointers: local name, prefix, namespace,
        // the value's start and end.
        for (int i = 0; i < attributeCount; ++i) {
            const xmlChar** attribute = attributes + 5 * i;
            std::string_view value(reinterpret_cast<const char*>(attribute[3]),
                                   static_cast<std::size_t>(attribute[4] - attribute[3]));
            // Without entity replacement libxml2 hands an ampersand over as
            // "&#38;" (every other reference it has already replaced).
            if (value.find('&') != std::string_view::npos) {
                std::string& text = state->decoded.emplace_back();
                text.reserve(value.size());
                for (std::size_t at = 0; at < value.size();) {
                    if (value.compare(at, 5, "&#38;") == 0) {
                        text += '&';
                        at += 5;
                    } else {
                        text += value[at++];
                    }
                }
                value = text;
            }
            state->attributes.push_back(
                {QualifiedName(parser, attribute[1], attribute[2], attribute[0]), View(attribute[2]), value});
        }
        MarkupStart start;
        start.localName = QualifiedName(parser, prefix, uri, localName);
        start.uri = View(uri);
        start.line = parser->input ? parser->input->line : 0;
        start.namespaces = state->namespaces;
        start.attributes = state->attributes;
        state->events->StartElement(start);
    } catch (...) {
        state->thrown = std::current_exception();
        xmlStopParser(parser);
    }
}

void EndElementEvent(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* parser = static_cast<xmlParserCtxt*>(context);
    auto* state = static_cast<ParseState*>(parser->_private);
    state->inText = false;
    --state->depth;
    try {
        state->events->EndElement();
    } catch (...) {
        state->thrown = std::current_exception();
        xmlStopParser(parser);
    }
}

// The other nodes, counted and passed over when no tree is built.
void CharactersEvent(void* context, const xmlChar*, int) {
    auto* parser = static_cast<xmlParserCtxt*>(context);
    auto* state = static_cast<ParseState*>(parser->_private);
    if (!state->inText && !CountNodes(parser, 1)) return;
    state->inText = true;
}

void OtherNodeEvent(void* context, const xmlChar*, int) {
    auto* parser = static_cast<xmlParserCtxt*>(context);
    static_cast<ParseState*>(parser->_private)->inText = false;
    CountNodes(parser, 1);
}

void CommentEvent(void* context, const xmlChar*) { OtherNodeEvent(context, nullptr, 0); }
void InstructionEvent(void* context, const xmlChar*, const xmlChar*) { OtherNodeEvent(context, nullptr, 0); }

void CharactersCounted(void* context, const xmlChar* text, int length) {
    auto* parser = static_cast<xmlParserCtxt*>(context);
    auto* state = static_cast<ParseState*>(parser->_private);
    if (!state->inText && !CountNodes(parser, 1)) return;
    state->inText = true;
    xmlSAX2Characters(context, text, length);
}

void CdataCounted(void* context, const xmlChar* text, int length) {
    auto* parser = static_cast<xmlParserCtxt*>(context);
    static_cast<ParseState*>(parser->_private)->inText = false;
    if (CountNodes(parser, 1)) xmlSAX2CDataBlock(context, text, length);
}

void CommentCounted(void* context, const xmlChar* text) {
    auto* parser = static_cast<xmlParserCtxt*>(context);
    static_cast<ParseState*>(parser->_private)->inText = false;
    if (CountNodes(parser, 1)) xmlSAX2Comment(context, text);
}

void InstructionCounted(void* context, const xmlChar* target, const xmlChar* data) {
    auto* parser = static_cast<xmlParserCtxt*>(context);
    static_cast<ParseState*>(parser->_private)->inText = false;
    if (CountNodes(parser, 1)) xmlSAX2ProcessingInstruction(context, target, data);
}

std::string LastErrorText(xmlParserCtxt* parser) {
    const xmlError* last = xmlCtxtGetLastError(parser);
    return last ? "line " + std::to_string(last->line) + ", column " + std::to_string(last->int2) + ": " +
                      Trimmed(last->message)
                : "not well-formed";
}

// Whether the parse succeeded, else the reason in *failure.
bool Succeeded(xmlParserCtxt* parser, const ParseState& state, ParseFailure* failure) {
    const bool tooDeep = state.tooDeepLine != 0;
    const bool tooManyNodes = state.tooManyNodesLine != 0;
    // libxml2 stops at an allocation failure without clearing wellFormed:
    // what it built up to there is a piece of the document, never the whole.
    const bool outOfMemory = parser->errNo == XML_ERR_NO_MEMORY || state.outOfMemory;
    const bool wellFormed = parser->wellFormed && !state.doctypeSeen && !tooDeep && !tooManyNodes && !outOfMemory;
    if (!wellFormed) {
        if (outOfMemory) {
            failure->outOfMemory = true;
            failure->message = "out of memory while parsing";
        } else if (tooManyNodes) {
            failure->tooManyNodes = true;
            failure->message = "line " + std::to_string(state.tooManyNodesLine) + ": more than " +
                               std::to_string(state.maxNodes) + " elements, attributes and texts";
        } else if (tooDeep) {
            failure->tooDeep = true;
            failure->message = "line " + std::to_string(state.tooDeepLine) + ": elements nested more than " +
                               std::to_string(state.maxDepth) + " deep";
        } else if (state.doctypeSeen) {
            failure->message =
                "line " + std::to_string(state.doctypeLine) + ": document type declarations are not allowed";
        } else {
            failure->message = LastErrorText(parser);
        }
        return false;
    }
    return true;
}

// What a finished parse leaves: the document, or null with the reason.
DocumentPtr Finish(xmlParserCtxt* parser, const ParseState& state, ParseFailure* failure) {
    DocumentPtr document(parser->myDoc);
    parser->myDoc = nullptr;
    if (!Succeeded(parser, state, failure)) {
        document.reset();
    } else if (!document || !xmlDocGetRootElement(document.get())) {
        failure->message = "the document has no root element";
        document.reset();
    }
    xmlFreeParserCtxt(parser);
    return document;
}

void Refusals(xmlParserCtxt* parser, ParseState* state) {
    parser->_private = state;
    parser->sax->internalSubset = &RefuseDoctype;
    parser->sax->serror = &IgnoreError;
}

// The small XML of tickets and package structure, with libxml2's own limits.
DocumentPtr Parse(const std::string& bytes, ParseFailure* failure) {
    InitializeOnce();
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        failure->message = "the document is too large";
        return nullptr;
    }
    xmlParserCtxt* parser = xmlCreateMemoryParserCtxt(bytes.data(), static_cast<int>(bytes.size()));
    if (!parser) {
        failure->message = bytes.empty() ? "the document is empty" : "out of memory";
        failure->outOfMemory = !bytes.empty();
        return nullptr;
    }
    // No XML_PARSE_NOENT (entities stay references), no XML_PARSE_DTDLOAD.
    xmlCtxtUseOptions(parser, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    ParseState state;
    Refusals(parser, &state);
    allocationFailed = false;
    xmlParseDocument(parser);
    state.outOfMemory = allocationFailed;
    return Finish(parser, state, failure);
}

// libxml2 recognises UTF-16 without a byte-order mark only when an XML
// declaration opens it; page markup may start at its root element. The
// encoding that the markup's first `count` bytes show, or none.
xmlCharEncoding UnmarkedUtf16(const char* bytes, long count) {
    const auto* first = reinterpret_cast<const unsigned char*>(bytes);
    if (count >= 4 && first[0] == '<' && first[1] == 0 && first[2] != 0 && first[3] == 0)
        return XML_CHAR_ENCODING_UTF16LE;
    if (count >= 4 && first[0] == 0 && first[1] == '<' && first[2] == 0 && first[3] != 0)
        return XML_CHAR_ENCODING_UTF16BE;
    return XML_CHAR_ENCODING_NONE;
}

// A push parser with the options that large markup needs; null when out of
// memory.
xmlParserCtxt* NewMarkupParser() {
    xmlParserCtxt* parser = xmlCreatePushParserCtxt(nullptr, nullptr, nullptr, 0, nullptr);
    if (!parser) return nullptr;
    // Huge: no limit on one text or attribute value. Big lines: element
    // lines past 65535 are kept for messages. No blanks, compact: the white
    // space between elements means nothing in markup, and short texts are
    // kept inside their node; both keep libxml2's tree of a page of many
    // small elements smaller (its nodes are only read and freed, never
    // changed).
    xmlCtxtUseOptions(parser, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE |
                                  XML_PARSE_BIG_LINES | XML_PARSE_NOBLANKS | XML_PARSE_COMPACT);
    return parser;
}

// With `events`, libxml2 only reads and hands each element over; without,
// its tree builder makes the document. Either way every node is counted.
void SetHandlers(xmlParserCtxt* parser, bool events) {
    if (events) {
        parser->sax->startDocument = nullptr;
        parser->sax->endDocument = nullptr;
        parser->sax->reference = nullptr;
        parser->sax->startElementNs = &StartElementEvent;
        parser->sax->endElementNs = &EndElementEvent;
        parser->sax->characters = &CharactersEvent;
        parser->sax->cdataBlock = &OtherNodeEvent;
        parser->sax->comment = &CommentEvent;
        parser->sax->processingInstruction = &InstructionEvent;
    } else {
        parser->sax->startElementNs = &StartElementCounted;
        parser->sax->endElementNs = &EndElementCounted;
        parser->sax->characters = &CharactersCounted;
        parser->sax->cdataBlock = &CdataCounted;
        parser->sax->comment = &CommentCounted;
        parser->sax->processingInstruction = &InstructionCounted;
    }
}

// Feeds the parser the `count` bytes already in `chunk`, then what `read`
// gives, to the end of the markup or until the parse stops. True when
// `read` failed.
bool Feed(xmlParserCtxt* parser, const ParseState& state, const std::function<long(char*, std::size_t)>& read,
          std::vector<char>& chunk, long count) {
    bool readFailed = false;
    bool stopped = false;
    // libxml2's push parser looks for the end of a start tag from the tag's
    // beginning again at every piece, so one huge attribute value (a page's
    // geometry of hundreds of megabytes) fed in 1 MB pieces costs time
    // quadratic in its length. Once pieces without a new node add up to
    // 32 MB, each next piece is a quarter of that run (up to 64 MB): the
    // rescans then add up to a few times the run, and libxml2 holds the
    // unfinished tag whole anyway, so a piece stays small beside it.
    // Markup whose tags are all shorter is fed as before.
    constexpr std::size_t smallPiece = 1 << 20;
    constexpr std::size_t longRun = 32 << 20;
    constexpr std::size_t largestPiece = 64 << 20;
    std::size_t withoutNode = 0;  // bytes fed since the last piece that brought a node
    while (count > 0) {
        const long long nodesBefore = state.nodes;
        // The status xmlParseChunk returns also reports warnings and
        // namespace errors after which the parse goes on; only a fatal error
        // or a stop ends it, and then nothing further is read.
        xmlParseChunk(parser, chunk.data(), static_cast<int>(count), 0);
        if (parser->disableSAX || parser->instate == XML_PARSER_EOF) {
            stopped = true;
            break;
        }
        withoutNode = state.nodes == nodesBefore ? withoutNode + static_cast<std::size_t>(count) : 0;
        const std::size_t piece = withoutNode < longRun ? smallPiece : std::min(withoutNode / 4, largestPiece);
        if (piece != chunk.size()) {
            chunk.resize(piece);
            chunk.shrink_to_fit();
        }
        count = read(chunk.data(), chunk.size());
        if (count < 0) readFailed = true;
    }
    if (!readFailed && !stopped) xmlParseChunk(parser, nullptr, 0, 1);
    return readFailed;
}

// The end of a parse into events: whether the markup was read whole, else
// the reason in *failure. An exception that the events threw comes out
// here, with libxml2 left in order.
bool EventsRead(xmlParserCtxt* parser, const ParseState& state, bool readFailed, ParseFailure* failure) {
    const bool succeeded = !readFailed && !state.thrown && Succeeded(parser, state, failure);
    xmlFreeDoc(parser->myDoc);
    parser->myDoc = nullptr;
    xmlFreeParserCtxt(parser);
    if (state.thrown) std::rethrow_exception(state.thrown);
    if (readFailed) failure->message = "the markup could not be read";
    if (succeeded && !state.rootSeen) failure->message = "the document has no root element";
    return succeeded && state.rootSeen;
}

// The end of a parse into a tree: the document in *document, or false with
// the reason in *failure.
bool TreeBuilt(xmlParserCtxt* parser, const ParseState& state, bool readFailed, DocumentPtr* document,
               ParseFailure* failure) {
    if (readFailed) {
        xmlFreeDoc(parser->myDoc);
        parser->myDoc = nullptr;
        xmlFreeParserCtxt(parser);
        failure->message = "the markup could not be read";
        return false;
    }
    *document = Finish(parser, state, failure);
    return *document != nullptr;
}

// Markup, fed to a push parser piece by piece as `read` hands it over, so
// that no copy of the whole text is held beside what is built from it.
// `read` fills the buffer and gives the count, 0 at the end, or a negative
// count on failure. With `events`, the elements go there and no document is
// built; else *document receives libxml2's tree.
bool PushParse(const std::function<long(char*, std::size_t)>& read, const MarkupLimits& limits, MarkupEvents* events,
               DocumentPtr* document, ParseFailure* failure) {
    InitializeOnce();
    // Pieces of 1 MB: few enough that libxml2's input buffer grows and
    // shrinks rarely, small beside the pages that need this.
    std::vector<char> chunk(1 << 20);  // grows while one tag spans pieces (Feed)
    const long count = read(chunk.data(), chunk.size());
    if (count <= 0) {
        failure->message = count < 0 ? "the markup could not be read" : "the document is empty";
        return false;
    }
    const xmlCharEncoding encoding = UnmarkedUtf16(chunk.data(), count);
    xmlParserCtxt* parser = NewMarkupParser();
    if (!parser) {
        failure->message = "out of memory";
        failure->outOfMemory = true;
        return false;
    }
    ParseState state;
    state.maxDepth = limits.maxDepth;
    state.maxNodes = limits.maxNodes;
    state.events = events;
    Refusals(parser, &state);
    SetHandlers(parser, events != nullptr);
    if (encoding != XML_CHAR_ENCODING_NONE) xmlSwitchEncoding(parser, encoding);
    allocationFailed = false;
    const bool readFailed = Feed(parser, state, read, chunk, count);
    state.outOfMemory = allocationFailed;
    if (events) return EventsRead(parser, state, readFailed, failure);
    return TreeBuilt(parser, state, readFailed, document, failure);
}

// Reads from the string.
std::function<long(char*, std::size_t)> StringReader(const std::string& bytes) {
    return [&bytes, at = std::size_t(0)](char* buffer, std::size_t size) mutable {
        const std::size_t count = std::min(size, bytes.size() - at);
        std::memcpy(buffer, bytes.data() + at, count);
        at += count;
        return static_cast<long>(count);
    };
}

// Reads from the stream's current position.
std::function<long(char*, std::size_t)> StreamReader(IStream* stream) {
    return [stream](char* buffer, std::size_t size) -> long {
        ULONG read = 0;
        const HRESULT status = stream->Read(buffer, static_cast<ULONG>(size), &read);
        if (FAILED(status) || read > size) return -1;
        return static_cast<long>(read);
    };
}

}  // namespace

void FailXmlAllocationsAfter(long count) {
    InitializeOnce();
    allocationsBeforeFailure = count;
}

Status ParseDocument(const std::string& bytes, DocumentPtr* document) {
    ParseFailure failure;
    *document = Parse(bytes, &failure);
    if (!*document) return Status(failure.outOfMemory ? E_OUTOFMEMORY : E_INVALIDARG, failure.message);
    return Status();
}

DocumentPtr ParseMarkup(const std::string& bytes, const MarkupLimits& limits, ParseFailure* failure) {
    ParseFailure ignored;
    DocumentPtr document;
    PushParse(StringReader(bytes), limits, nullptr, &document, failure ? failure : &ignored);
    return document;
}

DocumentPtr ParseMarkup(IStream* stream, const MarkupLimits& limits, ParseFailure* failure) {
    ParseFailure ignored;
    DocumentPtr document;
    PushParse(StreamReader(stream), limits, nullptr, &document, failure ? failure : &ignored);
    return document;
}

bool ReadMarkupEvents(IStream* stream, const MarkupLimits& limits, MarkupEvents& events, ParseFailure* failure) {
    return ReadMarkupEvents(StreamReader(stream), limits, events, failure);
}

bool ReadMarkupEvents(const std::function<long(char*, std::size_t)>& read, const MarkupLimits& limits,
                      MarkupEvents& events, ParseFailure* failure) {
    ParseFailure ignored;
    return PushParse(read, limits, &events, nullptr, failure ? failure : &ignored);
}

std::string TextContent(const xmlNode* node) {
    if (!node) return {};
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return text;
}

}  // namespace Brindle::Runtime::Xml
