#pragma once
// An owner of one COM reference.

#include <utility>

#include "platform/Unknown.h"

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a new reference on an object that the caller keeps its own on.
    explicit ComPtr(T* object) : pointer(object) {
        if (pointer) pointer->AddRef();
    }
    ComPtr(const ComPtr& other) : ComPtr(other.pointer) {}
    ComPtr(ComPtr&& other) noexcept : pointer(std::exchange(other.pointer, nullptr)) {}
    ~ComPtr() { Reset(); }

    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(pointer, other.pointer);
        return *this;
    }

    // Adopts a reference that the caller hands over.
    static ComPtr Attach(T* object) {
        ComPtr owner;
        owner.pointer = object;
        return owner;
    }
    // Hands the reference on to the caller.
    T* Detach() { return std::exchange(pointer, nullptr); }

    void Reset() {
        if (T* object = std::exchange(pointer, nullptr)) object->Release();
    }

    T* Get() const { return pointer; }
    T* operator->() const { return pointer; }
    T& operator*() const { return *pointer; }
    explicit operator bool() const { return pointer != nullptr; }

    // The address to receive a new reference; any reference held is given up first.
    T** operator&() {
        Reset();
        return &pointer;
    }
    void** AsOut() {
        Reset();
        return reinterpret_cast<void**>(&pointer);
    }

    template <class U>
    HRESULT As(ComPtr<U>& other) const {
        return pointer ? pointer->QueryInterface(InterfaceId<U>::value, other.AsOut()) : E_POINTER;
    }

private:
    T* pointer = nullptr;
};
