#pragma once
// The XPS document API: the object-model factory and the part resources of
// a page (fonts, images, colour profiles, remote resource dictionaries). The
// page itself is declared in XpsObjectModel.h.

#include "platform/Opc.h"
#include "platform/XpsObjectModel.h"

enum XPS_FONT_EMBEDDING : std::int32_t {
    XPS_FONT_EMBEDDING_NORMAL = 1,
    XPS_FONT_EMBEDDING_OBFUSCATED = 2,
    XPS_FONT_EMBEDDING_RESTRICTED = 3,
    XPS_FONT_EMBEDDING_RESTRICTED_UNOBFUSCATED = 4,
};

enum XPS_IMAGE_TYPE : std::int32_t {
    XPS_IMAGE_TYPE_JPEG = 1,
    XPS_IMAGE_TYPE_PNG = 2,
    XPS_IMAGE_TYPE_TIFF = 3,
    XPS_IMAGE_TYPE_WDP = 4,
    XPS_IMAGE_TYPE_JXR = 5,
};

// The statuses of XPS documents and their markup are in platform/StatusCodes.h,
// with every other code.

// Anything of the object model that is stored as a part of its own.
struct IXpsOMPart : IUnknown {
    virtual HRESULT GetPartName(IOpcPartUri** partUri) = 0;

protected:
    ~IXpsOMPart() = default;
};
inline constexpr IID IID_IXpsOMPart{0x74EB2F0B, 0xA91E, 0x4486, {0xAF, 0xAC, 0x0F, 0xAB, 0xEC, 0xA3, 0xDF, 0xC6}};
BRINDLE_INTERFACE_ID(IXpsOMPart);

struct IXpsOMResource : IXpsOMPart {
protected:
    ~IXpsOMResource() = default;
};
inline constexpr IID IID_IXpsOMResource{
    0xDA2AC0A2, 0x73A2, 0x4975, {0xAD, 0x14, 0x74, 0x09, 0x7C, 0x3F, 0xF3, 0xA5}};
BRINDLE_INTERFACE_ID(IXpsOMResource);

// The resources hand out the stream they were made with, positioned where
// its last reader left it.
struct IXpsOMFontResource : IXpsOMResource {
    virtual HRESULT GetStream(IStream** stream) = 0;
    virtual HRESULT GetEmbeddingOption(XPS_FONT_EMBEDDING* embedding) = 0;

protected:
    ~IXpsOMFontResource() = default;
};
inline constexpr IID IID_IXpsOMFontResource{
    0xA8C45708, 0x47D9, 0x4AF4, {0x8D, 0x20, 0x33, 0xB4, 0x8C, 0x9B, 0x84, 0x85}};
BRINDLE_INTERFACE_ID(IXpsOMFontResource);

struct IXpsOMImageResource : IXpsOMResource {
    virtual HRESULT GetStream(IStream** stream) = 0;
    virtual HRESULT GetImageType(XPS_IMAGE_TYPE* imageType) = 0;

protected:
    ~IXpsOMImageResource() = default;
};
inline constexpr IID IID_IXpsOMImageResource{
    0x3DB8417D, 0xAE50, 0x485E, {0x9A, 0x44, 0xD7, 0x75, 0x8F, 0x78, 0xA2, 0x3F}};
BRINDLE_INTERFACE_ID(IXpsOMImageResource);

struct IXpsOMColorProfileResource : IXpsOMResource {
    virtual HRESULT GetStream(IStream** stream) = 0;

protected:
    ~IXpsOMColorProfileResource() = default;
};
inline constexpr IID IID_IXpsOMColorProfileResource{
    0x67BD7D69, 0x1EEF, 0x4BB1, {0xB5, 0xE7, 0x6F, 0x4F, 0x87, 0xBE, 0x8A, 0xBE}};
BRINDLE_INTERFACE_ID(IXpsOMColorProfileResource);

struct IXpsOMRemoteDictionaryResource : IXpsOMResource {
protected:
    ~IXpsOMRemoteDictionaryResource() = default;
};
inline constexpr IID IID_IXpsOMRemoteDictionaryResource{
    0xC9BD7CD4, 0xE16A, 0x4BF8, {0x8C, 0x84, 0xC9, 0x50, 0xAF, 0x7A, 0x30, 0x61}};
BRINDLE_INTERFACE_ID(IXpsOMRemoteDictionaryResource);

// The four collections of a page's part resources share one shape: items in
// the order appended, GetAt past the end gives XPS_E_INDEX_OUT_OF_RANGE.
#define BRINDLE_XPS_RESOURCE_COLLECTION(Collection, Resource)             \
    struct Collection : IUnknown {                                        \
        virtual HRESULT GetCount(UINT* count) = 0;                        \
        virtual HRESULT GetAt(UINT index, Resource** resource) = 0;       \
        virtual HRESULT Append(Resource* resource) = 0;                   \
                                                                          \
    protected:                                                            \
        ~Collection() = default;                                          \
    }

BRINDLE_XPS_RESOURCE_COLLECTION(IXpsOMFontResourceCollection, IXpsOMFontResource);
inline constexpr IID IID_IXpsOMFontResourceCollection{
    0x70B4A6BB, 0x88D4, 0x4FA8, {0xAA, 0xF9, 0x6D, 0x9C, 0x59, 0x6F, 0xDB, 0xAD}};
BRINDLE_INTERFACE_ID(IXpsOMFontResourceCollection);

BRINDLE_XPS_RESOURCE_COLLECTION(IXpsOMImageResourceCollection, IXpsOMImageResource);
inline constexpr IID IID_IXpsOMImageResourceCollection{
    0x7A4A1A71, 0x9CDE, 0x4B71, {0xB3, 0x3F, 0x62, 0xDE, 0x84, 0x3E, 0xAB, 0xFE}};
BRINDLE_INTERFACE_ID(IXpsOMImageResourceCollection);

BRINDLE_XPS_RESOURCE_COLLECTION(IXpsOMColorProfileResourceCollection, IXpsOMColorProfileResource);
inline constexpr IID IID_IXpsOMColorProfileResourceCollection{
    0x12759630, 0x5FBA, 0x4283, {0x8F, 0x7D, 0xCC, 0xA8, 0x49, 0x80, 0x9E, 0xDB}};
BRINDLE_INTERFACE_ID(IXpsOMColorProfileResourceCollection);

BRINDLE_XPS_RESOURCE_COLLECTION(IXpsOMRemoteDictionaryResourceCollection, IXpsOMRemoteDictionaryResource);
inline constexpr IID IID_IXpsOMRemoteDictionaryResourceCollection{
    0x5C38DB61, 0x7FEC, 0x464A, {0x87, 0xBD, 0x41, 0xE3, 0xBE, 0xF0, 0x18, 0xBE}};
BRINDLE_INTERFACE_ID(IXpsOMRemoteDictionaryResourceCollection);

#undef BRINDLE_XPS_RESOURCE_COLLECTION

// The resources that a page's markup and its remote dictionaries refer to
// by part name. The collections are the object's own: what is appended to
// them belongs to it.
struct IXpsOMPartResources : IUnknown {
    virtual HRESULT GetFontResources(IXpsOMFontResourceCollection** fontResources) = 0;
    virtual HRESULT GetImageResources(IXpsOMImageResourceCollection** imageResources) = 0;
    virtual HRESULT GetColorProfileResources(IXpsOMColorProfileResourceCollection** colorProfileResources) = 0;
    virtual HRESULT GetRemoteDictionaryResources(
        IXpsOMRemoteDictionaryResourceCollection** dictionaryResources) = 0;

protected:
    ~IXpsOMPartResources() = default;
};
inline constexpr IID IID_IXpsOMPartResources{
    0xF4CF7729, 0x4864, 0x4275, {0x99, 0xB3, 0xA8, 0x71, 0x71, 0x63, 0xEC, 0xAF}};
BRINDLE_INTERFACE_ID(IXpsOMPartResources);

struct IXpsOMObjectFactory : IUnknown {
    // A dictionary parsed from its markup, its references resolved against
    // the page's part resources.
    virtual HRESULT CreateRemoteDictionaryResourceFromStream(IStream* dictionaryMarkupStream, IOpcPartUri* partUri,
                                                             IXpsOMPartResources* resources,
                                                             IXpsOMRemoteDictionaryResource** dictionaryResource) = 0;
    virtual HRESULT CreatePartResources(IXpsOMPartResources** partResources) = 0;
    // A page parsed from its FixedPage markup, its references resolved
    // against the given part resources.
    virtual HRESULT CreatePageFromStream(IStream* pageMarkupStream, IOpcPartUri* partUri,
                                         IXpsOMPartResources* resources, BOOL reuseObjects, IXpsOMPage** page) = 0;
    virtual HRESULT CreateColorProfileResource(IStream* acquiredStream, IOpcPartUri* partUri,
                                               IXpsOMColorProfileResource** colorProfileResource) = 0;
    virtual HRESULT CreateImageResource(IStream* acquiredStream, XPS_IMAGE_TYPE contentType, IOpcPartUri* partUri,
                                        IXpsOMImageResource** imageResource) = 0;
    // isObfSourceStream: whether the stream holds the font still obfuscated
    // as stored in the package.
    virtual HRESULT CreateFontResource(IStream* acquiredStream, XPS_FONT_EMBEDDING fontEmbedding,
                                       IOpcPartUri* partUri, BOOL isObfSourceStream,
                                       IXpsOMFontResource** fontResource) = 0;

protected:
    ~IXpsOMObjectFactory() = default;
};
inline constexpr IID IID_IXpsOMObjectFactory{
    0xF9B2A685, 0xA50D, 0x4FC2, {0xB7, 0x64, 0xB5, 0x6E, 0x09, 0x3E, 0xA0, 0xCA}};
BRINDLE_INTERFACE_ID(IXpsOMObjectFactory);

inline constexpr CLSID CLSID_XpsOMObjectFactory{
    0xE974D26D, 0x3D9B, 0x4D47, {0x88, 0xCC, 0x38, 0x72, 0xF2, 0xDC, 0x35, 0x85}};
