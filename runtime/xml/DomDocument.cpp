// The DOM document class over libxml2: load from a stream, XPath 1.0
// selection with the document's selection namespaces, node text.
//
// A node keeps the tree it belongs to alive, so that nodes selected before a
// load stay valid after it: each load makes a new tree and the document
// only points at the newest.

#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "com/ClassTable.h"
#include "com/ErrorInfo.h"
#include "com/RuntimeObject.h"
#include "com/Text.h"
#include "platform/Xml.h"
#include "xml/XmlParse.h"

namespace {

using namespace Brindle::Runtime;
using Xml::DocumentPtr;

using Tree = std::shared_ptr<xmlDoc>;
using Namespaces = std::vector<std::pair<std::string, std::string>>;

class DomDocument;

// What a selected node needs: its tree, the node, and the document whose
// selection namespaces its own selections use.
struct NodeContext {
    // Shared ownership keeps the libxml2 tree alive while any node or list made from it exists, so
    // a later load, which only drops the document's own reference, cannot free it under them.
    Tree tree;
    // Points into `tree`; stays null for namespace items, whose methods never read it.
    xmlNode* node = nullptr;
    // Namespace nodes live only as long as the selection that found them,
    // so their value is kept instead.
    bool isNamespace = false;
    // The declaration's href, or empty when it has none.
    std::string namespaceValue;
};

HRESULT Select(const Tree& tree, xmlNode* from, const std::shared_ptr<const Namespaces>& namespaces, BSTR expression,
               std::vector<NodeContext>* found);

// A selected node: its copy of the context and the bindings it was made with. Selections from it
// start at its own node.
class DomNode final : public RuntimeObject<IXMLDOMNode> {
public:
    DomNode(NodeContext context, std::shared_ptr<const Namespaces> namespaces)
        : context(std::move(context)), namespaces(std::move(namespaces)) {}

    // Namespace items give their stored URI; others give the libxml2 content of their node.
    HRESULT get_text(BSTR* text) override {
        if (!text) return E_POINTER;
        *text = Text::AllocBstr(context.isNamespace ? context.namespaceValue : Xml::TextContent(context.node));
        // A null string from the allocation is taken as out of memory.
        return *text ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT selectNodes(BSTR expression, IXMLDOMNodeList** nodes) override;
    HRESULT selectSingleNode(BSTR expression, IXMLDOMNode** node) override;

private:
    NodeContext context;
    std::shared_ptr<const Namespaces> namespaces;
};

class DomNodeList final : public RuntimeObject<IXMLDOMNodeList> {
public:
    DomNodeList(std::vector<NodeContext> items, std::shared_ptr<const Namespaces> namespaces)
        : items(std::move(items)), namespaces(std::move(namespaces)) {}

    HRESULT get_item(LONG index, IXMLDOMNode** node) override {
        if (!node) return E_POINTER;
        *node = nullptr;
        // An index out of range is not an error: S_FALSE with *node null. For example, with three
        // items, index 3 or -1 gives S_FALSE.
        if (index < 0 || static_cast<std::size_t>(index) >= items.size()) return S_FALSE;
        // Each call makes a new node object from a copy of the context, so two calls for one index
        // give two objects sharing one tree.
        auto object = MakeRuntimeObject<DomNode>(items[static_cast<std::size_t>(index)], namespaces);
        if (!object) return E_OUTOFMEMORY;
        *node = object.Detach();
        return S_OK;
    }
    HRESULT get_length(LONG* length) override {
        if (!length) return E_POINTER;
        *length = static_cast<LONG>(items.size());
        return S_OK;
    }

private:
    std::vector<NodeContext> items;
    std::shared_ptr<const Namespaces> namespaces;
};

// Callers have checked `nodes` for null before this.
HRESULT MakeList(std::vector<NodeContext> found, const std::shared_ptr<const Namespaces>& namespaces,
                 IXMLDOMNodeList** nodes) {
    auto list = MakeRuntimeObject<DomNodeList>(std::move(found), namespaces);
    if (!list) return E_OUTOFMEMORY;
    *nodes = list.Detach();
    return S_OK;
}

// *nodes is cleared first, so every failure leaves it null. An empty selection still gives an
// empty list and S_OK.
HRESULT SelectList(const Tree& tree, xmlNode* from, const std::shared_ptr<const Namespaces>& namespaces,
                   BSTR expression, IXMLDOMNodeList** nodes) {
    if (!nodes) return E_POINTER;
    *nodes = nullptr;
    std::vector<NodeContext> found;
    if (const HRESULT status = Select(tree, from, namespaces, expression, &found); FAILED(status)) return status;
    return MakeList(std::move(found), namespaces, nodes);
}

// Takes the first entry of the node set; an empty one gives S_FALSE with *node null.
HRESULT SelectFirst(const Tree& tree, xmlNode* from, const std::shared_ptr<const Namespaces>& namespaces,
                    BSTR expression, IXMLDOMNode** node) {
    if (!node) return E_POINTER;
    *node = nullptr;
    std::vector<NodeContext> found;
    if (const HRESULT status = Select(tree, from, namespaces, expression, &found); FAILED(status)) return status;
    if (found.empty()) return S_FALSE;
    auto object = MakeRuntimeObject<DomNode>(std::move(found.front()), namespaces);
    if (!object) return E_OUTOFMEMORY;
    *node = object.Detach();
    return S_OK;
}

HRESULT DomNode::selectNodes(BSTR expression, IXMLDOMNodeList** nodes) {
    // A namespace item has no node to start from, so any expression, even a null one, gives an
    // empty list and S_OK.
    if (context.isNamespace) {
        if (!nodes) return E_POINTER;
        *nodes = nullptr;
        return MakeList({}, namespaces, nodes);
    }
    return SelectList(context.tree, context.node, namespaces, expression, nodes);
}

HRESULT DomNode::selectSingleNode(BSTR expression, IXMLDOMNode** node) {
    // Likewise no node: S_FALSE for any expression.
    if (context.isNamespace) {
        if (!node) return E_POINTER;
        *node = nullptr;
        return S_FALSE;
    }
    return SelectFirst(context.tree, context.node, namespaces, expression, node);
}

// XPath syntax errors would otherwise be printed by libxml2.
void IgnoreXPathError(void*, xmlError*) {}

HRESULT Select(const Tree& tree, xmlNode* from, const std::shared_ptr<const Namespaces>& namespaces, BSTR expression,
               std::vector<NodeContext>* found) {
    // Checked before the empty-tree case, so a document that never loaded still refuses a null
    // expression.
    if (!expression) return E_INVALIDARG;
    const std::string text = Text::ToUtf8(std::u16string_view(expression, SysStringLen(expression)));
    // An empty document has nothing to select, whatever the expression.
    if (!tree || !from) return S_OK;

    // The context is freed on every return below.
    std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> context(xmlXPathNewContext(tree.get()),
                                                                             &xmlXPathFreeContext);
    if (!context) return E_OUTOFMEMORY;
    context->error = &IgnoreXPathError;
    // Relative expressions start here. For example, "item" from a node selects its child elements
    // named item; "/root" ignores the start.
    context->node = from;
    // Any nonzero return from registering a prefix is reported as out of memory.
    for (const auto& [prefix, uri] : *namespaces)
        if (xmlXPathRegisterNs(context.get(), BAD_CAST prefix.c_str(), BAD_CAST uri.c_str()) != 0) return E_OUTOFMEMORY;

    std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> result(
        xmlXPathEvalExpression(BAD_CAST text.c_str(), context.get()), &xmlXPathFreeObject);
    // An expression that does not parse, or does not give a node set, is
    // an error of the caller's, as the original DOM reports it.
    if (!result || result->type != XPATH_NODESET) return E_FAIL;
    // A node-set result may carry no set at all, which counts as empty.
    const xmlNodeSet* set = result->nodesetval;
    if (!set) return S_OK;
    for (int i = 0; i < set->nodeNr; ++i) {
        xmlNode* node = set->nodeTab[i];
        NodeContext item;
        item.tree = tree;
        // The xmlNs behind such an entry belongs to the result object freed at return, so only its
        // href string is copied.
        if (node->type == XML_NAMESPACE_DECL) {
            const auto* declaration = reinterpret_cast<const xmlNs*>(node);
            item.isNamespace = true;
            item.namespaceValue = declaration->href ? reinterpret_cast<const char*>(declaration->href) : "";
        } else {
            item.node = node;
        }
        // Every item shares the same tree, whichever node it came from.
        found->push_back(std::move(item));
    }
    return S_OK;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// "xmlns:a='uri' xmlns:b=\"uri\"": each binding a prefix to a URI. The
// default namespace (xmlns='uri') has no use in XPath 1.0 and is accepted
// and ignored.
bool ParseSelectionNamespaces(const std::string& text, Namespaces* bindings) {
    // `at` only moves forward; each loop pass consumes one binding and the blanks after it.
    std::size_t at = 0;
    const auto skipSpace = [&] {
        while (at < text.size() && IsSpace(text[at])) ++at;
    };
    // Empty or all-blank text succeeds with no bindings.
    for (skipSpace(); at < text.size(); skipSpace()) {
        // With fewer than five characters left, the comparison fails, so a trailing "xml" is
        // refused.
        if (text.compare(at, 5, "xmlns") != 0) return false;
        at += 5;
        std::string prefix;
        // The prefix ends at '=' or a blank. "xmlns:='u'" is refused as empty, and "xmlns:a:b='u'"
        // is refused for its colon.
        if (at < text.size() && text[at] == ':') {
            const std::size_t start = ++at;
            while (at < text.size() && text[at] != '=' && !IsSpace(text[at])) ++at;
            prefix = text.substr(start, at - start);
            if (prefix.empty() || prefix.find(':') != std::string::npos) return false;
        }
        skipSpace();
        if (at >= text.size() || text[at] != '=') return false;
        ++at;
        skipSpace();
        if (at >= text.size() || (text[at] != '\'' && text[at] != '"')) return false;
        // The URI runs to the next matching quote, so the other quote may appear inside it. There
        // are no escapes.
        const char quote = text[at++];
        const std::size_t end = text.find(quote, at);
        if (end == std::string::npos) return false;
        std::string uri = text.substr(at, end - at);
        at = end + 1;
        // A binding must be followed by a blank or the end, so "xmlns:a='x'xmlns:b='y'" is
        // refused.
        if (at < text.size() && !IsSpace(text[at])) return false;
        // Duplicate prefixes are both kept, in order, and are registered in that order.
        if (!prefix.empty()) bindings->emplace_back(std::move(prefix), std::move(uri));
    }
    return true;
}

// Holds the newest tree and the current bindings. Nodes and lists it hands out copy both pointers
// at creation.
class DomDocument final
    : public RuntimeObject<Chained<IXMLDOMDocument2, IXMLDOMDocument, IXMLDOMNode>> {
public:
    HRESULT get_text(BSTR* text) override {
        if (!text) return E_POINTER;
        *text = Text::AllocBstr(tree ? Xml::TextContent(reinterpret_cast<xmlNode*>(tree.get())) : std::string());
        return *text ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT selectNodes(BSTR expression, IXMLDOMNodeList** nodes) override {
        // Selections start at the document node itself, so "/a" and "a" both reach a root element
        // named a. With no tree, Select gives an empty result.
        return SelectList(tree, reinterpret_cast<xmlNode*>(tree.get()), namespaces, expression, nodes);
    }
    HRESULT selectSingleNode(BSTR expression, IXMLDOMNode** node) override {
        return SelectFirst(tree, reinterpret_cast<xmlNode*>(tree.get()), namespaces, expression, node);
    }

    HRESULT load(VARIANT source, VARIANT_BOOL* loaded) override {
        // Cleared before any check, so every failing return leaves it false.
        if (loaded) *loaded = VARIANT_FALSE;
        // For VT_DISPATCH the pointer shares storage with punkVal, and IDispatch is an IUnknown,
        // so one check covers both.
        if ((source.vt != VT_UNKNOWN && source.vt != VT_DISPATCH) || !source.punkVal) return E_INVALIDARG;
        ComPtr<IStream> stream;
        if (FAILED(source.punkVal->QueryInterface(IID_IStream, stream.AsOut()))) return E_INVALIDARG;
        std::string bytes;
        // A failed read returns before the reset below, so the previous tree survives it. A failed
        // parse does not.
        if (const HRESULT status = Text::ReadWholeStream(stream.Get(), &bytes); FAILED(status)) return status;

        // Whatever the outcome, the old content is gone, as with the
        // original DOM.
        tree.reset();
        DocumentPtr parsed;
        // A parse failure gives S_FALSE with *loaded false and no tree, not a failing code.
        if (const Status status = Xml::ParseDocument(bytes, &parsed); status.Failed()) {
            // Also the thread's error information, where a host that sees
            // only the failed job's status finds why its ticket was no
            // document.
            SetErrorDescription("an XML document did not load: " + status.Reason());
            return S_FALSE;
        }
        try {
            // If the control block cannot be allocated, shared_ptr calls xmlFreeDoc on the pointer
            // before throwing, so the parsed tree is not leaked.
            tree = Tree(parsed.release(), &xmlFreeDoc);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        if (loaded) *loaded = VARIANT_TRUE;
        return S_OK;
    }

    // Property names are compared case-sensitively after conversion to UTF-8.
    HRESULT setProperty(BSTR name, VARIANT value) override {
        const std::string property = Text::ToUtf8(std::u16string_view(name, SysStringLen(name)));
        if (property == "SelectionNamespaces") {
            if (value.vt != VT_BSTR) return E_INVALIDARG;
            // Parsed into a fresh vector, so a refused value leaves the current bindings in place.
            auto bindings = std::make_shared<Namespaces>();
            if (!ParseSelectionNamespaces(Text::ToUtf8(std::u16string_view(value.bstrVal, SysStringLen(value.bstrVal))),
                                          bindings.get()))
                return E_INVALIDARG;
            // Nodes selected earlier keep the bindings they were made with.
            namespaces = std::move(bindings);
            return S_OK;
        }
        // Only the exact value "XPath" is accepted. Nothing is stored, since XPath is the only
        // language Select runs.
        if (property == "SelectionLanguage") {
            if (value.vt != VT_BSTR) return E_INVALIDARG;
            return Text::ToUtf8(std::u16string_view(value.bstrVal, SysStringLen(value.bstrVal))) == "XPath"
                       ? S_OK
                       : E_INVALIDARG;
        }
        // Any other property name is refused.
        return E_INVALIDARG;
    }

private:
    // Null until the first successful load, and again after a failed parse.
    Tree tree;
    // Starts empty but never null, since Select dereferences it.
    std::shared_ptr<const Namespaces> namespaces = std::make_shared<Namespaces>();
};

HRESULT CreateDomDocument(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    auto document = MakeRuntimeObject<DomDocument>();
    if (!document) return E_OUTOFMEMORY;
    // The result is whatever QueryInterface gives, E_NOINTERFACE for an interface the class does
    // not implement.
    return document->QueryInterface(iid, object);
}

const ClassRegistration registration{CLSID_DOMDocument60, &CreateDomDocument};

}  // namespace
