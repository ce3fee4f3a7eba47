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
    explicit ComPtr(T* object) : object_(object) {
        if (object_) object_->AddRef();
    }
    ComPtr(const ComPtr& other) : ComPtr(other.object_) {}
    ComPtr(ComPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    ~ComPtr() { Reset(); }

    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }

    // Adopts a reference that the caller hands over.
    static ComPtr Attach(T* object) {
        ComPtr owner;
        owner.object_ = object;
        return owner;
    }
    // Hands the reference on to the caller.
    T* Detach() { return std::exchange(object_, nullptr); }

    void Reset() {
        if (T* object = std::exchange(object_, nullptr)) object->Release();
    }

    T* Get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }

    // The address to receive a new reference; any reference held is given up first.
    T** operator&() {
        Reset();
        return &object_;
    }
    void** AsOut() {
        Reset();
        return reinterpret_cast<void**>(&object_);
    }

    template <class U>
    HRESULT As(ComPtr<U>& other) const {
        return object_ ? object_->QueryInterface(InterfaceId<U>::value, other.AsOut()) : E_POINTER;
    }

private:
    T* object_ = nullptr;
};
