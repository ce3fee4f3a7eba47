#pragma once
// The print filter pipeline: the filter interface, the inter-filter
// communicator, the property bag, and the reader and writer of a filter.

#include "platform/Com.h"

struct IPrintReadStream : IUnknown {
    virtual HRESULT Seek(LONG64 offset, DWORD origin, ULONG64* newPosition) = 0;
    virtual HRESULT ReadBytes(void* buffer, ULONG count, ULONG* read, BOOL* endOfFile) = 0;

protected:
    ~IPrintReadStream() = default;
};
inline constexpr IID IID_IPrintReadStream{
    0x4D47A67C, 0x66CC, 0x4430, {0x85, 0x0E, 0xDA, 0xF4, 0x66, 0xFE, 0x5B, 0xC4}};
BRINDLE_INTERFACE_ID(IPrintReadStream);

struct IPrintWriteStream : IUnknown {
    virtual HRESULT WriteBytes(const void* buffer, ULONG count, ULONG* written) = 0;
    virtual void Close() = 0;

protected:
    ~IPrintWriteStream() = default;
};
inline constexpr IID IID_IPrintWriteStream{
    0x65BB7F1B, 0x371E, 0x4571, {0x8A, 0xC7, 0x91, 0x2F, 0x51, 0x0C, 0x1A, 0x38}};
BRINDLE_INTERFACE_ID(IPrintWriteStream);

struct IInterFilterCommunicator : IUnknown {
    virtual HRESULT RequestReader(void** reader) = 0;
    virtual HRESULT RequestWriter(void** writer) = 0;

protected:
    ~IInterFilterCommunicator() = default;
};
inline constexpr IID IID_IInterFilterCommunicator{
    0x4DAF1E69, 0x81FD, 0x462D, {0x94, 0x0F, 0x8C, 0xD3, 0xDD, 0xF5, 0x6F, 0xCA}};
BRINDLE_INTERFACE_ID(IInterFilterCommunicator);

struct IPrintPipelineManagerControl : IUnknown {
    virtual HRESULT FilterFinished() = 0;

protected:
    ~IPrintPipelineManagerControl() = default;
};
inline constexpr IID IID_IPrintPipelineManagerControl{
    0xAA3E4910, 0x5889, 0x4681, {0x91, 0xEF, 0x82, 0x3A, 0xD4, 0xED, 0x4E, 0x44}};
BRINDLE_INTERFACE_ID(IPrintPipelineManagerControl);

struct IPrintPipelinePropertyBag : IUnknown {
    virtual HRESULT AddProperty(LPCWSTR name, const VARIANT* value) = 0;
    virtual HRESULT GetProperty(LPCWSTR name, VARIANT* value) = 0;

protected:
    ~IPrintPipelinePropertyBag() = default;
};
inline constexpr IID IID_IPrintPipelinePropertyBag{
    0x8B8C99DC, 0x7892, 0x4A95, {0x8A, 0x04, 0x57, 0x42, 0x2E, 0x9F, 0xBB, 0x47}};
BRINDLE_INTERFACE_ID(IPrintPipelinePropertyBag);

struct IPrintPipelineFilter : IUnknown {
    virtual HRESULT InitializeFilter(IInterFilterCommunicator* communicator,
                                     IPrintPipelinePropertyBag* propertyBag,
                                     IPrintPipelineManagerControl* managerControl) = 0;
    virtual HRESULT ShutdownOperation() = 0;
    virtual HRESULT StartOperation() = 0;

protected:
    ~IPrintPipelineFilter() = default;
};
inline constexpr IID IID_IPrintPipelineFilter{
    0xCDB62FC0, 0x8BED, 0x434E, {0x86, 0xFB, 0xA2, 0xCA, 0xE5, 0x5F, 0x19, 0xEA}};
BRINDLE_INTERFACE_ID(IPrintPipelineFilter);

struct IXpsDocumentProvider : IUnknown {
    // The next part of the job, or a success code and no part after the last.
    virtual HRESULT GetXpsPart(IUnknown** part) = 0;

protected:
    ~IXpsDocumentProvider() = default;
};
inline constexpr IID IID_IXpsDocumentProvider{
    0xB8CF8530, 0x5562, 0x47C4, {0xAB, 0x67, 0xB1, 0xF6, 0x9E, 0xCF, 0x96, 0x1E}};
BRINDLE_INTERFACE_ID(IXpsDocumentProvider);

// The parts of a job, as the document provider hands them out. Each part
// interface declares the leading operations of its original, in order.
struct IPartBase : IUnknown {
    virtual HRESULT GetUri(BSTR* uri) = 0;
    virtual HRESULT GetStream(IPrintReadStream** stream) = 0;

protected:
    ~IPartBase() = default;
};
inline constexpr IID IID_IPartBase{0x36D51E28, 0x369E, 0x43BA, {0xA6, 0x66, 0x95, 0x40, 0xC6, 0x2C, 0x3F, 0x58}};
BRINDLE_INTERFACE_ID(IPartBase);

struct IPartPrintTicket : IPartBase {
protected:
    ~IPartPrintTicket() = default;
};
inline constexpr IID IID_IPartPrintTicket{
    0x4A0F50F6, 0xF9A2, 0x41F0, {0x99, 0xE7, 0x5A, 0xE9, 0x55, 0xBE, 0x8E, 0x9E}};
BRINDLE_INTERFACE_ID(IPartPrintTicket);

// A part's ticket query gives HRESULT_FROM_WIN32(ERROR_NOT_FOUND) when the
// part carries no ticket.
struct IXpsPartIterator;

struct IFixedPage : IPartBase {
    virtual HRESULT GetPrintTicket(IPartPrintTicket** ticket) = 0;
    // The parts related to the page: its fonts, images, colour profiles and
    // remote resource dictionaries.
    virtual HRESULT GetXpsPartIterator(IXpsPartIterator** iterator) = 0;

protected:
    ~IFixedPage() = default;
};
inline constexpr IID IID_IFixedPage{0x3D9F6448, 0x7E95, 0x4CB5, {0x94, 0xFB, 0x01, 0x80, 0xC2, 0x88, 0x3A, 0x57}};
BRINDLE_INTERFACE_ID(IFixedPage);

struct IFixedDocument : IUnknown {
    virtual HRESULT GetUri(BSTR* uri) = 0;
    virtual HRESULT GetPrintTicket(IPartPrintTicket** ticket) = 0;

protected:
    ~IFixedDocument() = default;
};
inline constexpr IID IID_IFixedDocument{
    0xF222CA9F, 0x9968, 0x4DB9, {0x81, 0xBD, 0xAB, 0xAE, 0xBF, 0x15, 0xF9, 0x3F}};
BRINDLE_INTERFACE_ID(IFixedDocument);

struct IFixedDocumentSequence : IUnknown {
    virtual HRESULT GetUri(BSTR* uri) = 0;
    virtual HRESULT GetPrintTicket(IPartPrintTicket** ticket) = 0;

protected:
    ~IFixedDocumentSequence() = default;
};
inline constexpr IID IID_IFixedDocumentSequence{
    0x8028D181, 0x2C32, 0x4249, {0x84, 0x93, 0x1B, 0xFB, 0x22, 0x04, 0x55, 0x74}};
BRINDLE_INTERFACE_ID(IFixedDocumentSequence);

// The per-user default ticket in the property bag.
struct IPrintReadStreamFactory : IUnknown {
    virtual HRESULT GetStream(IPrintReadStream** stream) = 0;

protected:
    ~IPrintReadStreamFactory() = default;
};
inline constexpr IID IID_IPrintReadStreamFactory{
    0xACB971E3, 0xDF8D, 0x4FC2, {0xBE, 0xE6, 0x06, 0x09, 0xD1, 0x5F, 0x3C, 0xF9}};
BRINDLE_INTERFACE_ID(IPrintReadStreamFactory);

// The resource parts related to a fixed page.
enum EXpsFontOptions : std::int32_t {
    Font_Normal = 0,
    Font_Obfusticate = 1,
};

// Bits of a font's embedding rights.
enum EXpsFontRestriction : std::int32_t {
    Xps_Restricted_Font_Installable = 0,
    Xps_Restricted_Font_NoEmbedding = 0x2,
    Xps_Restricted_Font_PreviewPrint = 0x4,
    Xps_Restricted_Font_Editable = 0x8,
};

struct IPartFont : IPartBase {
    // Either out-argument may be null when that value is not wanted.
    virtual HRESULT GetFontProperties(BSTR* contentType, EXpsFontOptions* fontOptions) = 0;

protected:
    ~IPartFont() = default;
};
inline constexpr IID IID_IPartFont{0xE07FE0AB, 0x1124, 0x43D0, {0xA8, 0x65, 0xE8, 0xFF, 0xB6, 0xA3, 0xEA, 0x82}};
BRINDLE_INTERFACE_ID(IPartFont);

struct IPartFont2 : IPartFont {
    virtual HRESULT GetFontRestriction(EXpsFontRestriction* restriction) = 0;

protected:
    ~IPartFont2() = default;
};
inline constexpr IID IID_IPartFont2{0x511E025F, 0xD6CB, 0x43BE, {0xBF, 0x65, 0x63, 0xFE, 0x88, 0x51, 0x5A, 0x39}};
BRINDLE_INTERFACE_ID(IPartFont2);

struct IPartImage : IPartBase {
    virtual HRESULT GetImageProperties(BSTR* contentType) = 0;

protected:
    ~IPartImage() = default;
};
inline constexpr IID IID_IPartImage{0x725F2E3C, 0x401A, 0x4705, {0x9D, 0xE0, 0xFE, 0x6F, 0x13, 0x53, 0xB8, 0x7F}};
BRINDLE_INTERFACE_ID(IPartImage);

struct IPartColorProfile : IPartBase {
protected:
    ~IPartColorProfile() = default;
};
inline constexpr IID IID_IPartColorProfile{
    0x63CCA95B, 0x7D18, 0x4762, {0xB1, 0x5E, 0x98, 0x65, 0x86, 0x93, 0xD2, 0x4A}};
BRINDLE_INTERFACE_ID(IPartColorProfile);

struct IPartResourceDictionary : IPartBase {
protected:
    ~IPartResourceDictionary() = default;
};
inline constexpr IID IID_IPartResourceDictionary{
    0x16CFCE6D, 0xE744, 0x4FB3, {0xB4, 0x74, 0xF1, 0xD5, 0x4F, 0x02, 0x4A, 0x01}};
BRINDLE_INTERFACE_ID(IPartResourceDictionary);

// Walks a page's related parts: Current until IsDone gives nonzero, Next
// between them.
struct IXpsPartIterator : IUnknown {
    virtual void Reset() = 0;
    // Either out-argument may be null when that value is not wanted.
    virtual HRESULT Current(BSTR* uri, IUnknown** part) = 0;
    virtual BOOL IsDone() = 0;
    virtual void Next() = 0;

protected:
    ~IXpsPartIterator() = default;
};
inline constexpr IID IID_IXpsPartIterator{
    0x0021D3CD, 0xAF6F, 0x42AB, {0x99, 0x99, 0x14, 0xBC, 0x82, 0xA6, 0x2D, 0x2E}};
BRINDLE_INTERFACE_ID(IXpsPartIterator);
