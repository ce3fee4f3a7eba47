#pragma once
// The imaging component: bitmaps, and a JPEG encoder and decoder with their
// options bag. Pixel formats and containers are named by GUID, as on the
// original platform.

#include "platform/Com.h"

// Containers.
inline constexpr GUID GUID_ContainerFormatJpeg{
    0x19E4A5AA, 0x5662, 0x4FC5, {0xA0, 0xC0, 0x17, 0x58, 0x02, 0x8E, 0x10, 0x57}};

// Pixel formats. Channels are listed from the lowest address up; P marks
// colour values premultiplied by alpha.
using WICPixelFormatGUID = GUID;
using REFWICPixelFormatGUID = const GUID&;
inline constexpr GUID GUID_WICPixelFormatDontCare{
    0x6FDDC324, 0x4E03, 0x4BFE, {0xB1, 0x85, 0x3D, 0x77, 0x76, 0x8D, 0xC9, 0x00}};
inline constexpr GUID GUID_WICPixelFormat8bppGray{
    0x6FDDC324, 0x4E03, 0x4BFE, {0xB1, 0x85, 0x3D, 0x77, 0x76, 0x8D, 0xC9, 0x08}};
inline constexpr GUID GUID_WICPixelFormat24bppBGR{
    0x6FDDC324, 0x4E03, 0x4BFE, {0xB1, 0x85, 0x3D, 0x77, 0x76, 0x8D, 0xC9, 0x0C}};
inline constexpr GUID GUID_WICPixelFormat32bppBGR{
    0x6FDDC324, 0x4E03, 0x4BFE, {0xB1, 0x85, 0x3D, 0x77, 0x76, 0x8D, 0xC9, 0x0E}};
inline constexpr GUID GUID_WICPixelFormat32bppBGRA{
    0x6FDDC324, 0x4E03, 0x4BFE, {0xB1, 0x85, 0x3D, 0x77, 0x76, 0x8D, 0xC9, 0x0F}};
inline constexpr GUID GUID_WICPixelFormat32bppPBGRA{
    0x6FDDC324, 0x4E03, 0x4BFE, {0xB1, 0x85, 0x3D, 0x77, 0x76, 0x8D, 0xC9, 0x10}};

// The class of the imaging factory, made with CoCreateInstance.
inline constexpr CLSID CLSID_WICImagingFactory{
    0xCACAF262, 0x9370, 0x4615, {0xA1, 0x3B, 0x9F, 0x55, 0x39, 0xDA, 0x4C, 0x0A}};

struct WICRect {
    INT X;
    INT Y;
    INT Width;
    INT Height;
};

enum WICBitmapCreateCacheOption : std::int32_t {
    WICBitmapNoCache = 0,
    WICBitmapCacheOnDemand = 1,
    WICBitmapCacheOnLoad = 2,
};

enum WICBitmapEncoderCacheOption : std::int32_t {
    WICBitmapEncoderCacheInMemory = 0,
    WICBitmapEncoderCacheTempFile = 1,
    WICBitmapEncoderNoCache = 2,
};

enum WICDecodeOptions : std::int32_t {
    WICDecodeMetadataCacheOnDemand = 0,
    WICDecodeMetadataCacheOnLoad = 1,
};

enum WICBitmapLockFlags : DWORD {
    WICBitmapLockRead = 1,
    WICBitmapLockWrite = 2,
};

// One entry of a property bag's request: only the name is read here.
using CLIPFORMAT = WORD;
struct PROPBAG2 {
    DWORD dwType;
    VARTYPE vt;
    CLIPFORMAT cfType;
    DWORD dwHint;
    LPWSTR pstrName;
    CLSID clsid;
};

// The options of one encoded frame. "ImageQuality" (VT_R4, 0.0 to 1.0) is
// the JPEG encoder's option.
struct IPropertyBag2 : IUnknown {
    virtual HRESULT Read(ULONG count, PROPBAG2* properties, IUnknown* errorLog, VARIANT* values,
                         HRESULT* results) = 0;
    virtual HRESULT Write(ULONG count, PROPBAG2* properties, VARIANT* values) = 0;

protected:
    ~IPropertyBag2() = default;
};
inline constexpr IID IID_IPropertyBag2{0x22F55882, 0x280B, 0x11D0, {0xA8, 0xA9, 0x00, 0xA0, 0xC9, 0x0C, 0x20, 0x04}};
BRINDLE_INTERFACE_ID(IPropertyBag2);

// Anything that has pixels to give: a bitmap, a decoded frame.
struct IWICBitmapSource : IUnknown {
    virtual HRESULT GetSize(UINT* width, UINT* height) = 0;
    virtual HRESULT GetPixelFormat(WICPixelFormatGUID* format) = 0;
    virtual HRESULT GetResolution(double* dpiX, double* dpiY) = 0;
    // Copies the rectangle (the whole source when null), row after row
    // `stride` bytes apart, into a buffer of `bufferSize` bytes.
    virtual HRESULT CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) = 0;

protected:
    ~IWICBitmapSource() = default;
};
inline constexpr IID IID_IWICBitmapSource{
    0x00000120, 0xA8F2, 0x4877, {0xBA, 0x0A, 0xFD, 0x2B, 0x66, 0x45, 0xFB, 0x94}};
BRINDLE_INTERFACE_ID(IWICBitmapSource);

// Direct access to a bitmap's memory, held until the lock is released.
struct IWICBitmapLock : IUnknown {
    virtual HRESULT GetSize(UINT* width, UINT* height) = 0;
    virtual HRESULT GetStride(UINT* stride) = 0;
    virtual HRESULT GetDataPointer(UINT* bufferSize, BYTE** data) = 0;
    virtual HRESULT GetPixelFormat(WICPixelFormatGUID* format) = 0;

protected:
    ~IWICBitmapLock() = default;
};
inline constexpr IID IID_IWICBitmapLock{
    0x00000123, 0xA8F2, 0x4877, {0xBA, 0x0A, 0xFD, 0x2B, 0x66, 0x45, 0xFB, 0x94}};
BRINDLE_INTERFACE_ID(IWICBitmapLock);

struct IWICBitmap : IWICBitmapSource {
    // A null rectangle locks the whole bitmap. Any number of read locks, or
    // one write lock, at a time.
    virtual HRESULT Lock(const WICRect* rect, DWORD flags, IWICBitmapLock** lock) = 0;
    virtual HRESULT SetResolution(double dpiX, double dpiY) = 0;

protected:
    ~IWICBitmap() = default;
};
inline constexpr IID IID_IWICBitmap{0x00000121, 0xA8F2, 0x4877, {0xBA, 0x0A, 0xFD, 0x2B, 0x66, 0x45, 0xFB, 0x94}};
BRINDLE_INTERFACE_ID(IWICBitmap);

struct IWICBitmapFrameEncode : IUnknown {
    virtual HRESULT Initialize(IPropertyBag2* options) = 0;
    virtual HRESULT SetSize(UINT width, UINT height) = 0;
    virtual HRESULT SetResolution(double dpiX, double dpiY) = 0;
    // Settles on the nearest format the encoder writes and stores it back.
    virtual HRESULT SetPixelFormat(WICPixelFormatGUID* format) = 0;
    // Rows are written in order, each call continuing where the last ended.
    virtual HRESULT WriteSource(IWICBitmapSource* source, WICRect* rect) = 0;
    virtual HRESULT Commit() = 0;

protected:
    ~IWICBitmapFrameEncode() = default;
};
inline constexpr IID IID_IWICBitmapFrameEncode{
    0x00000105, 0xA8F2, 0x4877, {0xBA, 0x0A, 0xFD, 0x2B, 0x66, 0x45, 0xFB, 0x94}};
BRINDLE_INTERFACE_ID(IWICBitmapFrameEncode);

struct IWICBitmapEncoder : IUnknown {
    virtual HRESULT Initialize(IStream* stream, WICBitmapEncoderCacheOption cacheOption) = 0;
    virtual HRESULT CreateNewFrame(IWICBitmapFrameEncode** frame, IPropertyBag2** options) = 0;
    virtual HRESULT Commit() = 0;

protected:
    ~IWICBitmapEncoder() = default;
};
inline constexpr IID IID_IWICBitmapEncoder{
    0x00000103, 0xA8F2, 0x4877, {0xBA, 0x0A, 0xFD, 0x2B, 0x66, 0x45, 0xFB, 0x94}};
BRINDLE_INTERFACE_ID(IWICBitmapEncoder);

// A decoded frame is a bitmap source; its pixels are decoded as they are
// copied out, so that reading the rows in order holds one row at a time.
struct IWICBitmapFrameDecode : IWICBitmapSource {
protected:
    ~IWICBitmapFrameDecode() = default;
};
inline constexpr IID IID_IWICBitmapFrameDecode{
    0x3B16811B, 0x6A43, 0x4EC9, {0xA8, 0x13, 0x3D, 0x93, 0x0C, 0x13, 0xB9, 0x40}};
BRINDLE_INTERFACE_ID(IWICBitmapFrameDecode);

struct IWICBitmapDecoder : IUnknown {
    virtual HRESULT GetFrameCount(UINT* count) = 0;
    virtual HRESULT GetFrame(UINT index, IWICBitmapFrameDecode** frame) = 0;

protected:
    ~IWICBitmapDecoder() = default;
};
inline constexpr IID IID_IWICBitmapDecoder{
    0x9EDDE9E7, 0x8DEE, 0x47EA, {0x99, 0xDF, 0xE6, 0xFA, 0xF2, 0xED, 0x44, 0xBF}};
BRINDLE_INTERFACE_ID(IWICBitmapDecoder);

struct IWICImagingFactory : IUnknown {
    // Reads the whole stream from its current position; the decoder keeps
    // its own copy of the data.
    virtual HRESULT CreateDecoderFromStream(IStream* stream, const GUID* vendor, WICDecodeOptions options,
                                            IWICBitmapDecoder** decoder) = 0;
    virtual HRESULT CreateEncoder(REFGUID containerFormat, const GUID* vendor, IWICBitmapEncoder** encoder) = 0;
    virtual HRESULT CreateBitmap(UINT width, UINT height, REFWICPixelFormatGUID format,
                                 WICBitmapCreateCacheOption option, IWICBitmap** bitmap) = 0;

protected:
    ~IWICImagingFactory() = default;
};
inline constexpr IID IID_IWICImagingFactory{
    0xEC5EC8A9, 0xC395, 0x4314, {0x9C, 0x77, 0x54, 0xD7, 0xA9, 0x35, 0xFF, 0x70}};
BRINDLE_INTERFACE_ID(IWICImagingFactory);
