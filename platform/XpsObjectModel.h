#pragma once
// The XPS object model: what is read of a page here. Lengths are in 1/96
// inch, the XPS page unit.

#include "platform/Unknown.h"

using FLOAT = float;

struct XPS_SIZE {
    FLOAT width;
    FLOAT height;
};

struct XPS_RECT {
    FLOAT x;
    FLOAT y;
    FLOAT width;
    FLOAT height;
};

struct IXpsOMPage : IUnknown {
    virtual HRESULT GetPageDimensions(XPS_SIZE* pageDimensions) = 0;
    virtual HRESULT GetContentBox(XPS_RECT* contentBox) = 0;
    virtual HRESULT GetBleedBox(XPS_RECT* bleedBox) = 0;

protected:
    ~IXpsOMPage() = default;
};
inline constexpr IID IID_IXpsOMPage{0xD3E18888, 0xF120, 0x4FEE, {0x8C, 0x68, 0x35, 0x29, 0x6E, 0xAE, 0x91, 0xD4}};
BRINDLE_INTERFACE_ID(IXpsOMPage);
