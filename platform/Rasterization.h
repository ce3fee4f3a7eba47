#pragma once
// The XPS rasterization service.

#include "platform/Imaging.h"
#include "platform/XpsObjectModel.h"

// Asked by the rasterizer while it draws; a failure code makes it abandon
// the rectangle it is drawing.
struct IXpsRasterizerNotificationCallback : IUnknown {
    virtual HRESULT Continue() = 0;

protected:
    ~IXpsRasterizerNotificationCallback() = default;
};
inline constexpr IID IID_IXpsRasterizerNotificationCallback{
    0x9AB8FD0D, 0xCB94, 0x49C2, {0x9C, 0xB0, 0x97, 0xEC, 0x1D, 0x54, 0x69, 0xD2}};
BRINDLE_INTERFACE_ID(IXpsRasterizerNotificationCallback);

enum XPSRAS_RENDERING_MODE : std::int32_t {
    XPSRAS_RENDERING_MODE_ANTIALIASED = 0,
    XPSRAS_RENDERING_MODE_ALIASED = 1,
};

// Draws one page at the resolution it was made for.
struct IXpsRasterizer : IUnknown {
    // A new bitmap of width x height pixels showing that rectangle of the
    // page, in pixels at the rasterizer's resolution with the page's
    // top-left corner at (0, 0). The callback is asked while it works; when
    // it refuses, the call returns HRESULT_FROM_WIN32(ERROR_PRINT_CANCELLED).
    virtual HRESULT RasterizeRect(INT x, INT y, INT width, INT height,
                                  IXpsRasterizerNotificationCallback* notificationCallback, IWICBitmap** bitmap) = 0;
    virtual HRESULT SetMinimalLineWidth(INT width) = 0;

protected:
    ~IXpsRasterizer() = default;
};
inline constexpr IID IID_IXpsRasterizer{
    0x7567CFC8, 0xC156, 0x47A8, {0x9D, 0xAC, 0x11, 0xA2, 0xAE, 0x5B, 0xDD, 0x6B}};
BRINDLE_INTERFACE_ID(IXpsRasterizer);

// The pipeline's rasterization service, found in the property bag under
// "MS_IXpsRasterizationFactory".
struct IXpsRasterizationFactory : IUnknown {
    // dpi: dots per inch at which the page is drawn.
    virtual HRESULT CreateRasterizer(IXpsOMPage* page, FLOAT dpi, XPSRAS_RENDERING_MODE nonTextRenderingMode,
                                     XPSRAS_RENDERING_MODE textRenderingMode, IXpsRasterizer** rasterizer) = 0;

protected:
    ~IXpsRasterizationFactory() = default;
};
inline constexpr IID IID_IXpsRasterizationFactory{
    0xE094808A, 0x24C6, 0x482B, {0xA3, 0xA7, 0xC2, 0x1A, 0xC9, 0xB5, 0x5F, 0x17}};
BRINDLE_INTERFACE_ID(IXpsRasterizationFactory);
