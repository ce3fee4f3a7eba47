/*
 * Declares the root COM interfaces: IUnknown for reference counting and interface queries, and
 * IClassFactory for making objects, each with its interface ID. InterfaceId maps an interface type
 * to its ID at compile time, and BRINDLE_INTERFACE_ID adds that mapping for any other interface
 * from its IID_ constant.
 */
#pragma once
// The root COM interfaces.

#include "platform/Codes.h"

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    // The destructor is protected so no caller can delete an object through an interface pointer;
    // its lifetime goes through Release.
    ~IUnknown() = default;
};
inline constexpr IID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};
inline constexpr IID IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Typed access to the interface ID that stands beside each interface.
template <class I>
struct InterfaceId;
template <>
struct InterfaceId<IUnknown> {
    static constexpr const IID& value = IID_IUnknown;
};
template <>
struct InterfaceId<IClassFactory> {
    static constexpr const IID& value = IID_IClassFactory;
};

#define BRINDLE_INTERFACE_ID(Interface)                           \
    template <>                                                   \
    struct InterfaceId<Interface> {                               \
        static constexpr const IID& value = IID_##Interface;      \
    }
