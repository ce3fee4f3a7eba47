/*
 * Declares the COM interfaces a print filter meets in the pipeline. InitializeFilter gives the
 * filter a communicator, a property bag and a manager control. The communicator hands out the
 * filter's reader and writer, which are streams read or written as raw bytes. The property bag
 * holds named VARIANT values. Each interface is followed by its IID constant and a
 * BRINDLE_INTERFACE_ID line that pairs the two.
 */
#pragma once
// The print filter pipeline: the filter interface, the inter-filter
// communicator, the property bag, and the reader and writer of a filter.

#include "platform/Com.h"

struct IPrintReadStream : IUnknown {
    virtual HRESULT Seek(LONG64 offset, DWORD origin, ULONG64* newPosition) = 0;
    virtual HRESULT ReadBytes(void* buffer, ULONG count, ULONG* read, BOOL* endOfFile) = 0;

protected:
    // Protected and non-virtual: no caller can delete an object through this pointer, so its
    // lifetime goes through IUnknown's reference count. The same holds for every interface below.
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
    // Both results come back through void**, so the compiler does not check which interface the
    // caller takes them as.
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
    // The three objects come from the pipeline in one call. The property bag is where
    // PageRenderer::Create reads its rasterization factory.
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
