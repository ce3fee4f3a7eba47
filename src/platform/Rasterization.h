#pragma once
// The XPS rasterization service.

#include "platform/Unknown.h"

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
