#include "xml/XmlParse.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <climits>
#include <mutex>

#include "com/Text.h"

namespace Brindle::Runtime::Xml {
namespace {

void InitializeOnce() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

struct ParseState {
    bool doctypeSeen = false;
    int doctypeLine = 0;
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

}  // namespace

Status ParseDocument(const std::string& bytes, DocumentPtr* document) {
    InitializeOnce();
    document->reset();
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return Status(E_INVALIDARG, "the document is too large");
    xmlParserCtxt* parser = xmlCreateMemoryParserCtxt(bytes.data(), static_cast<int>(bytes.size()));
    if (!parser)
        return bytes.empty() ? Status(E_INVALIDARG, "the document is empty") : Status(E_OUTOFMEMORY, "out of memory");
    // No XML_PARSE_NOENT (entities stay references), no XML_PARSE_DTDLOAD.
    xmlCtxtUseOptions(parser, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    ParseState state;
    parser->_private = &state;
    parser->sax->internalSubset = &RefuseDoctype;
    parser->sax->serror = &IgnoreError;

    xmlParseDocument(parser);
    DocumentPtr parsed(parser->myDoc);
    parser->myDoc = nullptr;
    Status status;
    if (state.doctypeSeen) {
        status = Status(E_INVALIDARG,
                        "line " + std::to_string(state.doctypeLine) + ": document type declarations are not allowed");
    } else if (!parser->wellFormed) {
        const xmlError* last = xmlCtxtGetLastError(parser);
        status = Status(E_INVALIDARG, last ? "line " + std::to_string(last->line) + ", column " +
                                                 std::to_string(last->int2) + ": " + Trimmed(last->message)
                                           : std::string("not well-formed"));
    } else if (!parsed || !xmlDocGetRootElement(parsed.get())) {
        status = Status(E_INVALIDARG, "the document has no root element");
    } else {
        *document = std::move(parsed);
    }
    xmlFreeParserCtxt(parser);
    return status;
}

HRESULT ReadWholeStream(IStream* stream, std::string* bytes) {
    if (!stream || !bytes) return E_POINTER;
    bytes->clear();
    char buffer[16384];
    for (;;) {
        ULONG read = 0;
        const HRESULT status = stream->Read(buffer, sizeof buffer, &read);
        if (FAILED(status)) return status;
        if (read > sizeof buffer) return E_UNEXPECTED;
        bytes->append(buffer, read);
        if (read == 0 || status == S_FALSE) return S_OK;
    }
}

HRESULT WriteWholeStream(IStream* stream, const std::string& bytes) {
    if (!stream) return E_POINTER;
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(bytes.size() - offset, 1u << 20));
        ULONG written = 0;
        const HRESULT status = stream->Write(bytes.data() + offset, chunk, &written);
        if (FAILED(status)) return status;
        if (written == 0 || written > chunk) return STG_E_MEDIUMFULL;
        offset += written;
    }
    return S_OK;
}

BSTR AllocBstr(const std::string& text) {
    const std::u16string wide = Text::ToUtf16(text);
    if (wide.size() > UINT32_MAX / 2) return nullptr;
    return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

std::string TextContent(const xmlNode* node) {
    if (!node) return {};
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return text;
}

}  // namespace Brindle::Runtime::Xml
