#pragma once
// Owners of the platform's handles and values: each gives back what it owns
// in its destructor. Every owner of a BSTR, a VARIANT, a global-memory
// block, a file handle or a registry key is one of these.

#include <utility>

#include "platform/Com.h"
#include "platform/ComPtr.h"
#include "platform/Files.h"
#include "platform/Registry.h"

// An owner of one handle, closed with Close unless it is Empty.
template <class Handle, auto Close, Handle Empty = Handle{}>
class HandleOwner {
public:
    HandleOwner() = default;
    explicit HandleOwner(Handle handle) : handle(handle) {}
    HandleOwner(HandleOwner&& other) noexcept : handle(std::exchange(other.handle, Empty)) {}
    HandleOwner& operator=(HandleOwner&& other) noexcept {
        std::swap(handle, other.handle);
        return *this;
    }
    ~HandleOwner() { Reset(); }

    void Reset() {
        if (handle != Empty) Close(std::exchange(handle, Empty));
    }
    Handle Get() const { return handle; }
    // The address to receive a new handle; any handle held is given back
    // first.
    Handle* Receive() {
        Reset();
        return &handle;
    }
    Handle Release() { return std::exchange(handle, Empty); }
    explicit operator bool() const { return handle != Empty; }

private:
    Handle handle = Empty;
};

using BstrOwner = HandleOwner<BSTR, &SysFreeString>;
// A block from GlobalAlloc. A fixed block's handle is its address.
using GlobalMemoryOwner = HandleOwner<HGLOBAL, &GlobalFree>;
// A file from CreateFileW; only a handle that is not INVALID_HANDLE_VALUE
// is handed to it.
using FileOwner = HandleOwner<HANDLE, &CloseHandle>;
using RegistryKeyOwner = HandleOwner<HKEY, &RegCloseKey>;

// A VARIANT, initialised empty and cleared on every way out.
struct VariantOwner {
    VARIANT value;
    VariantOwner() { VariantInit(&value); }
    ~VariantOwner() { VariantClear(&value); }
    VariantOwner(const VariantOwner&) = delete;
    VariantOwner& operator=(const VariantOwner&) = delete;
};

// The interface I of the object a VARIANT holds. A value that holds no
// object (another type, or a null one) answers no query: E_NOINTERFACE.
template <class I>
HRESULT QueryVariant(const VARIANT& value, ComPtr<I>& object) {
    const bool holdsObject = (value.vt == VT_UNKNOWN || value.vt == VT_DISPATCH) && value.punkVal != nullptr;
    if (!holdsObject) {
        object.Reset();
        return E_NOINTERFACE;
    }
    return value.punkVal->QueryInterface(InterfaceId<I>::value, object.AsOut());
}
