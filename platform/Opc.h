#pragma once
// The Open Packaging Conventions API: part names and the factory that makes
// them. Only what page assembly and the object model use.

#include "platform/Com.h"

// A URI. Only its path is read here: for a part name, the name itself.
struct IUri : IUnknown {
    virtual HRESULT GetPath(BSTR* path) = 0;

protected:
    ~IUri() = default;
};
inline constexpr IID IID_IUri{0xA39EE748, 0x6A27, 0x4817, {0xA6, 0xF2, 0x13, 0x91, 0x4B, 0xEF, 0x58, 0x90}};
BRINDLE_INTERFACE_ID(IUri);

// A URI inside a package.
struct IOpcUri : IUri {
protected:
    ~IOpcUri() = default;
};
inline constexpr IID IID_IOpcUri{0xBC9C1B9B, 0xD62C, 0x49EB, {0xAE, 0xF0, 0x3B, 0x4E, 0x0B, 0x28, 0xEB, 0xED}};
BRINDLE_INTERFACE_ID(IOpcUri);

// The name of one part of a package: an absolute path.
struct IOpcPartUri : IOpcUri {
    // Part names are equal without regard to ASCII letter case: *result is 0
    // when they are, negative or positive as the first name sorts before or
    // after the second otherwise.
    virtual HRESULT ComparePartUri(IOpcPartUri* partUri, INT* result) = 0;

protected:
    ~IOpcPartUri() = default;
};
inline constexpr IID IID_IOpcPartUri{
    0x7D3BABE7, 0x88B2, 0x46BA, {0x85, 0xCB, 0x42, 0x03, 0xCB, 0x01, 0x6C, 0x87}};
BRINDLE_INTERFACE_ID(IOpcPartUri);

struct IOpcFactory : IUnknown {
    // The part name for an absolute path such as "/Documents/1/Pages/1.fpage".
    // A path that is no valid part name gives E_INVALIDARG.
    virtual HRESULT CreatePartUri(LPCWSTR partUri, IOpcPartUri** partName) = 0;

protected:
    ~IOpcFactory() = default;
};
inline constexpr IID IID_IOpcFactory{
    0x6D0B4446, 0xCD73, 0x4AB3, {0x94, 0xF4, 0x8C, 0xCD, 0xF6, 0x11, 0x61, 0x54}};
BRINDLE_INTERFACE_ID(IOpcFactory);

inline constexpr CLSID CLSID_OpcFactory{
    0x6B2D6BA0, 0x9F3E, 0x4F27, {0x92, 0x0B, 0x31, 0x3C, 0xC4, 0x26, 0xA3, 0x9E}};
