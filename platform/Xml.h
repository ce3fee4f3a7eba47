#pragma once
// The XML DOM: documents loaded from streams and searched with XPath 1.0,
// and the automation conversion of text to a 32-bit integer.

#include "platform/Com.h"

struct IXMLDOMNodeList;

struct IXMLDOMNode : IUnknown {
    // The text content of the node and all its descendants.
    virtual HRESULT get_text(BSTR* text) = 0;
    // Every node the XPath expression selects from this node, in document
    // order; an empty list when none.
    virtual HRESULT selectNodes(BSTR expression, IXMLDOMNodeList** nodes) = 0;
    // The first node the expression selects, or S_FALSE and no node.
    virtual HRESULT selectSingleNode(BSTR expression, IXMLDOMNode** node) = 0;

protected:
    ~IXMLDOMNode() = default;
};
inline constexpr IID IID_IXMLDOMNode{0x2933BF80, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
BRINDLE_INTERFACE_ID(IXMLDOMNode);

struct IXMLDOMNodeList : IUnknown {
    // The item at index, or S_FALSE and no node past the end.
    virtual HRESULT get_item(LONG index, IXMLDOMNode** node) = 0;
    virtual HRESULT get_length(LONG* length) = 0;

protected:
    ~IXMLDOMNodeList() = default;
};
inline constexpr IID IID_IXMLDOMNodeList{
    0x2933BF82, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
BRINDLE_INTERFACE_ID(IXMLDOMNodeList);

struct IXMLDOMDocument : IXMLDOMNode {
    // Parses the whole source (a VT_UNKNOWN holding an IStream) and replaces
    // the document with it. A source that is no well-formed document gives
    // S_FALSE with *loaded VARIANT_FALSE and leaves an empty document.
    virtual HRESULT load(VARIANT source, VARIANT_BOOL* loaded) = 0;

protected:
    ~IXMLDOMDocument() = default;
};
inline constexpr IID IID_IXMLDOMDocument{
    0x2933BF81, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
BRINDLE_INTERFACE_ID(IXMLDOMDocument);

struct IXMLDOMDocument2 : IXMLDOMDocument {
    // "SelectionNamespaces" (VT_BSTR: "xmlns:p='uri' xmlns:q='uri'") binds
    // the prefixes that selection expressions use; "SelectionLanguage"
    // accepts "XPath" only.
    virtual HRESULT setProperty(BSTR name, VARIANT value) = 0;

protected:
    ~IXMLDOMDocument2() = default;
};
inline constexpr IID IID_IXMLDOMDocument2{
    0x2933BF95, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
BRINDLE_INTERFACE_ID(IXMLDOMDocument2);

// The document class, made through CoCreateInstance.
inline constexpr CLSID CLSID_DOMDocument60{
    0x88D96A05, 0xF192, 0x11D4, {0xA6, 0x5F, 0x00, 0x40, 0x96, 0x32, 0x51, 0xE5}};

// Automation conversion of text to a signed 32-bit integer.
using LCID = DWORD;
inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
// DISP_E_TYPEMISMATCH for text that is no number, DISP_E_OVERFLOW for a
// value outside the signed 32-bit range.
HRESULT VarI4FromStr(LPCWSTR text, LCID locale, ULONG flags, LONG* value);
