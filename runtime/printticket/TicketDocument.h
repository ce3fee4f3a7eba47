#pragma once
// Print Schema documents (tickets and capabilities) as a tree of elements in
// which every qualified name, element names as well as the QName values of
// `name` attributes, `xsi:type` attributes and QName-typed values, is held
// as its namespace URI and local name. Prefixes are a matter of the text
// only: reading resolves them, writing chooses them afresh, so that settings
// can move between documents that bind different prefixes.

#include <string>
#include <vector>

#include "com/Status.h"

namespace Brindle::Runtime::PrintTicket {

inline constexpr const char* frameworkUri = "http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework";
inline constexpr const char* keywordsUri = "http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords";
inline constexpr const char* instanceUri = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr const char* schemaUri = "http://www.w3.org/2001/XMLSchema";

struct QName {
    std::string uri;
    std::string local;

    bool empty() const { return local.empty(); }
    friend bool operator==(const QName&, const QName&) = default;
};

inline QName Framework(const char* local) { return {frameworkUri, local}; }
inline QName Keyword(const char* local) { return {keywordsUri, local}; }

struct Attribute {
    QName name;
    std::string value;
    bool isQName = false;
    QName qualifiedValue;
};

struct Element {
    QName name;
    std::vector<Attribute> attributes;
    std::vector<Element> children;
    // The text of an element without element children.
    std::string text;
    bool textIsQName = false;
    QName qualifiedText;
    int line = 0;

    // The QName of the `name` attribute, empty when there is none.
    QName NameAttribute() const;
    void SetNameAttribute(const QName& name);
    bool Is(const char* frameworkLocal) const { return name == Framework(frameworkLocal); }
    // The first child of the framework kind with the given `name`, or null.
    Element* FindChild(const char* frameworkLocal, const QName& childName);
    const Element* FindChild(const char* frameworkLocal, const QName& childName) const;
    // The first child of the framework kind, or null.
    const Element* FirstChild(const char* frameworkLocal) const;
    // The text of the psf:Value child, trimmed, or an empty string.
    std::string ValueText() const;
};

struct Document {
    Element root;
    // The prefixes the text bound, to be chosen again where they are free.
    std::vector<std::pair<std::string, std::string>> prefixes;  // (uri, prefix)
};

// Tickets and capabilities are small documents (a few kilobytes; the
// largest a printer describes, tens of kilobytes). Larger ones are refused
// before they are parsed, so that no ticket costs more than a bounded share
// of a job's memory and time.
inline constexpr std::size_t maximumTicketSize = 16u << 20;

// Reads a document; fails with E_OUTOFMEMORY when the parser runs out of
// memory, else with E_INVALIDARG and what is wrong and where
// (the caller gives it its format's status).
Status ReadDocument(const std::string& bytes, Document* document);
// The document as UTF-8 XML text with a declaration.
std::string WriteDocument(const Document& document);

// How a name reads in messages: "psk:ISOA4" for the Print Schema's own
// namespaces, "{uri}local" otherwise.
std::string DisplayName(const QName& name);

}  // namespace Brindle::Runtime::PrintTicket
