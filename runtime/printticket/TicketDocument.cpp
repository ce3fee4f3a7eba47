/*
 * Converts parsed libxml2 trees into Element trees, and Element trees back into text. ReadDocument
 * parses the bytes, then Reader walks the tree recursively, resolving each QName-valued attribute
 * and xsd:QName text against the namespaces in scope at its node and recording every prefix
 * declaration it meets. Writer first walks a whole Element tree to give every namespace URI in use
 * one prefix, keeping the four schema prefixes fixed and reusing recorded prefixes where they are
 * free. It then emits indented XML with all declarations on the root. Element's lookups match
 * children by framework element name and by the resolved QName of their name attribute.
 */
#include "printticket/TicketDocument.h"

#include <libxml/tree.h>

#include <cstdio>
#include <map>
#include <set>

#include "com/Text.h"
#include "xml/XmlParse.h"

namespace Brindle::Runtime::PrintTicket {
namespace {

// Null libxml2 strings read as empty, so absent names, contents and hrefs need no separate checks.
const char* Text(const xmlChar* text) { return text ? reinterpret_cast<const char*>(text) : ""; }

// An attribute's value from its text nodes, read in place: libxml2's own
// copy would answer an allocation failure with no value at all.
std::string AttributeText(const xmlAttr* attribute) {
    std::string value;
    // Only text nodes are joined; any other kind of attribute child is skipped.
    for (const xmlNode* child = attribute->children; child; child = child->next)
        if (child->type == XML_TEXT_NODE) value += Text(child->content);
    return value;
}

// Holds the parsed document for xmlSearchNs and collects, over one Read of the root, every
// prefixed declaration in document order, duplicates included.
class Reader {
public:
    explicit Reader(xmlDoc* document) : document(document) {}

    // Fills element from node and recurses into element children; it returns false with error set
    // at the first problem, leaving element partly filled.
    bool Read(xmlNode* node, Element* element, std::string* error) {
        element->line = static_cast<int>(xmlGetLineNo(node));
        for (xmlNs* declaration = node->nsDef; declaration; declaration = declaration->next)
            if (declaration->prefix && declaration->href)
                prefixes.emplace_back(Text(declaration->href), Text(declaration->prefix));
        element->name = {node->ns ? Text(node->ns->href) : "", Text(node->name)};
        // An unprefixed name attribute is a QName only on framework elements, while xsi:type is
        // one on any element.
        const bool inFramework = element->name.uri == frameworkUri;

        for (xmlAttr* attribute = node->properties; attribute; attribute = attribute->next) {
            Attribute item;
            item.name = {attribute->ns ? Text(attribute->ns->href) : "", Text(attribute->name)};
            item.value = AttributeText(attribute);
            const bool isName = inFramework && item.name == QName{"", "name"};
            const bool isType = item.name == QName{instanceUri, "type"};
            if (isName || isType) {
                item.isQName = true;
                // Resolution searches the namespaces in scope at node, so a prefix declared on
                // this element or on any ancestor is found.
                if (!Resolve(node, item.value, &item.qualifiedValue, element, error)) return false;
            }
            element->attributes.push_back(std::move(item));
        }

        std::string text;
        // Comments and processing instructions match no branch and are ignored.
        for (xmlNode* child = node->children; child; child = child->next) {
            if (child->type == XML_ELEMENT_NODE) {
                Element nested;
                if (!Read(child, &nested, error)) return false;
                element->children.push_back(std::move(nested));
            } else if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
                text += Text(child->content);
            } else if (child->type == XML_ENTITY_REF_NODE) {
                *error = "line " + std::to_string(xmlGetLineNo(child)) + ": entity references are not allowed";
                return false;
            }
        }
        // Text beside child elements is dropped: <a>x<b/></a> gives a with one child and empty
        // text.
        if (element->children.empty()) element->text = text;

        // A value typed xsd:QName holds a qualified name in its text.
        for (const Attribute& attribute : element->attributes)
            if (attribute.name == QName{instanceUri, "type"} && attribute.qualifiedValue == QName{schemaUri, "QName"}) {
                element->textIsQName = true;
                // The text is trimmed before it is resolved, so " psk:A4 " resolves as psk:A4,
                // while element->text keeps its whitespace.
                if (!Resolve(node, std::string(Runtime::Text::Trim(element->text)), &element->qualifiedText, element,
                             error))
                    return false;
            }
        return true;
    }

    std::vector<std::pair<std::string, std::string>> prefixes;

private:
    // Splits at the first colon. A value without a colon takes the default namespace in scope, or
    // the empty URI when none is declared, so "A4" under xmlns="u" gives {u}A4.
    bool Resolve(xmlNode* node, const std::string& value, QName* name, const Element* element, std::string* error) {
        const auto colon = value.find(':');
        const std::string prefix = colon == std::string::npos ? "" : value.substr(0, colon);
        name->local = colon == std::string::npos ? value : value.substr(colon + 1);
        xmlNs* bound = xmlSearchNs(document, node, prefix.empty() ? nullptr : BAD_CAST prefix.c_str());
        if (!prefix.empty() && !bound) {
            *error = "line " + std::to_string(element->line) + ": the name '" + value + "' uses the undeclared prefix '" +
                     prefix + "'";
            return false;
        }
        name->uri = bound ? Text(bound->href) : "";
        // An empty value, or one that ends at its colon such as "psk:", has no local part and
        // fails.
        if (name->local.empty()) {
            *error = "line " + std::to_string(element->line) + ": '" + value + "' is no qualified name";
            return false;
        }
        return true;
    }

    xmlDoc* document;
};

// Attribute values also escape quote, tab and newline, which attribute-value normalization would
// otherwise turn into spaces; a carriage return is escaped everywhere because line-end
// normalization would drop it.
void EscapeInto(std::string& out, const std::string& text, bool attribute) {
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += attribute ? "&quot;" : "\""; break;
        case '\r': out += "&#13;"; break;
        case '\n': out += attribute ? "&#10;" : "\n"; break;
        case '\t': out += attribute ? "&#9;" : "\t"; break;
        default: out += c;
        }
    }
}

// The constructor assigns prefixes by walking the tree and Write emits text with them, so Write
// must be given the document the Writer was built from.
class Writer {
public:
    explicit Writer(const Document& document) {
        // The four schema namespaces always get these prefixes, whatever the read text used, and
        // binding them also reserves the prefixes against any other URI.
        bind(frameworkUri, "psf");
        bind(keywordsUri, "psk");
        bind(instanceUri, "xsi");
        bind(schemaUri, "xsd");
        // Bound in every document and never declared.
        bind("http://www.w3.org/XML/1998/namespace", "xml");
        // emplace keeps the first prefix recorded for a URI, so the earliest declaration in
        // document order wins.
        for (const auto& [uri, prefix] : document.prefixes) preferred.emplace(uri, prefix);
        Collect(document.root);
    }

    std::string Write(const Document& document) {
        std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        WriteElement(out, document.root, 0, true);
        return out;
    }

private:
    void bind(const std::string& uri, const std::string& prefix) {
        prefixOf[uri] = prefix;
        taken.insert(prefix);
    }

    // A URI already bound is only marked used; a new URI gets its recorded prefix when that prefix
    // is free and does not start with "xml", otherwise the next free generated one, ns0000 then
    // ns0001.
    void Use(const QName& name) {
        if (name.uri.empty() || prefixOf.count(name.uri)) {
            if (!name.uri.empty()) used.insert(name.uri);
            return;
        }
        std::string prefix;
        if (const auto it = preferred.find(name.uri); it != preferred.end() && !taken.count(it->second) &&
                                                      it->second.rfind("xml", 0) != 0)
            prefix = it->second;
        while (prefix.empty() || taken.count(prefix)) {
            char generated[16];
            std::snprintf(generated, sizeof generated, "ns%04d", serial++);
            prefix = generated;
        }
        bind(name.uri, prefix);
        used.insert(name.uri);
        // order keeps first-use order, the order in which the root declares these extra
        // namespaces.
        order.push_back(name.uri);
    }

    void Collect(const Element& element) {
        Use(element.name);
        for (const Attribute& attribute : element.attributes) {
            Use(attribute.name);
            if (attribute.isQName) Use(attribute.qualifiedValue);
        }
        if (element.textIsQName) Use(element.qualifiedText);
        for (const Element& child : element.children) Collect(child);
    }

    std::string Qualified(const QName& name) const {
        if (name.uri.empty()) return name.local;
        // at() finds every URI written here, because Collect called Use on exactly the names that
        // WriteElement qualifies.
        return prefixOf.at(name.uri) + ":" + name.local;
    }

    // Two spaces per depth. An element without children goes on one line and closes itself when
    // its text is empty, so empty text and no text read back alike.
    void WriteElement(std::string& out, const Element& element, int depth, bool isRoot) {
        out.append(static_cast<std::size_t>(depth) * 2, ' ');
        out += "<" + Qualified(element.name);
        if (isRoot) {
            // The schema namespaces are declared in a fixed order and only when used; the xml
            // namespace is bound but never declared, as it goes into neither list.
            for (const char* uri : {frameworkUri, keywordsUri, instanceUri, schemaUri})
                if (used.count(uri)) out += " xmlns:" + prefixOf.at(uri) + "=\"" + uri + "\"";
            for (const std::string& uri : order) {
                out += " xmlns:" + prefixOf.at(uri) + "=\"";
                // Generated namespaces come from read text, so their URIs are escaped, while the
                // four fixed ones are written as they are.
                EscapeInto(out, uri, true);
                out += "\"";
            }
        }
        for (const Attribute& attribute : element.attributes) {
            out += " " + Qualified(attribute.name) + "=\"";
            EscapeInto(out, attribute.isQName ? Qualified(attribute.qualifiedValue) : attribute.value, true);
            out += "\"";
        }
        if (element.children.empty()) {
            const std::string text = element.textIsQName ? Qualified(element.qualifiedText) : element.text;
            if (text.empty()) {
                out += "/>\n";
            } else {
                out += ">";
                EscapeInto(out, text, false);
                out += "</" + Qualified(element.name) + ">\n";
            }
            return;
        }
        out += ">\n";
        for (const Element& child : element.children) WriteElement(out, child, depth + 1, false);
        out.append(static_cast<std::size_t>(depth) * 2, ' ');
        out += "</" + Qualified(element.name) + ">\n";
    }

    std::map<std::string, std::string> prefixOf;
    std::map<std::string, std::string> preferred;
    std::set<std::string> taken;
    std::set<std::string> used;
    std::vector<std::string> order;
    int serial = 0;
};

}  // namespace

// Only an unprefixed name attribute that was resolved as a QName counts; Reader resolves that
// attribute only on framework elements, so on any other element this returns an empty QName.
QName Element::NameAttribute() const {
    for (const Attribute& attribute : attributes)
        if (attribute.name == QName{"", "name"} && attribute.isQName) return attribute.qualifiedValue;
    return {};
}

// Replaces the QName of the first unprefixed name attribute in place, keeping its position, or
// else appends one; the old raw value stays in value, but the writer ignores it while isQName is
// set.
void Element::SetNameAttribute(const QName& value) {
    for (Attribute& attribute : attributes)
        if (attribute.name == QName{"", "name"}) {
            attribute.isQName = true;
            attribute.qualifiedValue = value;
            return;
        }
    attributes.push_back(Attribute{{"", "name"}, {}, true, value});
}

Element* Element::FindChild(const char* frameworkLocal, const QName& childName) {
    for (Element& child : children)
        if (child.Is(frameworkLocal) && child.NameAttribute() == childName) return &child;
    return nullptr;
}

// The const overload reuses the non-const search, which only reads the children.
const Element* Element::FindChild(const char* frameworkLocal, const QName& childName) const {
    return const_cast<Element*>(this)->FindChild(frameworkLocal, childName);
}

const Element* Element::FirstChild(const char* frameworkLocal) const {
    for (const Element& child : children)
        if (child.Is(frameworkLocal)) return &child;
    return nullptr;
}

// Only the first psf:Value child is read; the text is trimmed, and an absent child gives an empty
// string.
std::string Element::ValueText() const {
    const Element* value = FirstChild("Value");
    return value ? std::string(Runtime::Text::Trim(value->text)) : std::string();
}

// The size is checked before parsing, so an oversized input is never handed to the parser.
Status ReadDocument(const std::string& bytes, Document* document) {
    if (bytes.size() > maximumTicketSize)
        return Status(E_INVALIDARG, "the document is " + std::to_string(bytes.size()) +
                                        " bytes, more than the 16 MiB a print ticket or capabilities document may have");
    Xml::DocumentPtr parsed;
    if (const Status status = Xml::ParseDocument(bytes, &parsed); status.Failed()) {
        // Running out of memory keeps its code and reason as they are, so callers can tell it from
        // malformed input.
        if (status.Code() == E_OUTOFMEMORY) return status;
        return Status(status.Code(), "not well-formed XML: " + status.Reason());
    }
    Reader reader(parsed.get());
    Document result;
    std::string error;
    // result stays local until Read succeeds, so on any error *document is left unchanged.
    if (!reader.Read(xmlDocGetRootElement(parsed.get()), &result.root, &error)) return Status(E_INVALIDARG, error);
    result.prefixes = std::move(reader.prefixes);
    *document = std::move(result);
    return S_OK;
}

// A fresh Writer for each call, so the prefixes chosen depend only on this document.
std::string WriteDocument(const Document& document) { return Writer(document).Write(document); }

// An empty URI gives the bare local name, and any namespace other than the two Print Schema ones
// is braced: {urn:x}A.
std::string DisplayName(const QName& name) {
    if (name.uri == frameworkUri) return "psf:" + name.local;
    if (name.uri == keywordsUri) return "psk:" + name.local;
    if (name.uri.empty()) return name.local;
    return "{" + name.uri + "}" + name.local;
}

}  // namespace Brindle::Runtime::PrintTicket
