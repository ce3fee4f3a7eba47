#pragma once
// The base of the runtime's own COM objects: a reference count and an
// interface lookup.
//
//     class MemoryStream final : public RuntimeObject<IStream> { ... };
//     class Bitmap final : public RuntimeObject<Chained<IWICBitmap, IWICBitmapSource>> { ... };
//
// Each entry of the list is an interface the object derives from. An entry
// Chained<I, Bases...> derives from I and also answers for the interfaces I
// itself derives from, so that one object is never given two copies of a
// base interface. IUnknown is always answered, through the first entry.
//
// An object is born with one reference, owned by whoever created it; the
// last Release deletes it.

#include <atomic>
#include <new>
#include <utility>

#include "platform/ComPtr.h"
#include "platform/Unknown.h"

namespace Brindle::Runtime {

template <class Interface, class... Bases>
struct Chained;

namespace Detail {

template <class Entry>
struct InterfaceEntry {
    using Derived = Entry;
    template <class Object>
    static void* Find(Object* object, REFIID iid) {
        return iid == InterfaceId<Entry>::value ? static_cast<Entry*>(object) : nullptr;
    }
};

template <class Interface, class... Bases>
struct InterfaceEntry<Chained<Interface, Bases...>> {
    using Derived = Interface;
    template <class Object>
    static void* Find(Object* object, REFIID iid) {
        Interface* self = static_cast<Interface*>(object);
        if (iid == InterfaceId<Interface>::value) return self;
        void* found = nullptr;
        ((found = iid == InterfaceId<Bases>::value ? static_cast<Bases*>(self) : nullptr) || ...);
        return found;
    }
};

template <class First, class... Rest>
struct FirstOf {
    using Type = First;
};

}  // namespace Detail

template <class... Entries>
class RuntimeObject : public Detail::InterfaceEntry<Entries>::Derived... {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        void* found = nullptr;
        if (iid == IID_IUnknown) {
            using First = typename Detail::InterfaceEntry<typename Detail::FirstOf<Entries...>::Type>::Derived;
            found = static_cast<IUnknown*>(static_cast<First*>(this));
        } else {
            ((found = Detail::InterfaceEntry<Entries>::Find(this, iid)) || ...);
        }
        *object = found;
        if (!found) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }

    ULONG AddRef() override { return referenceCount.fetch_add(1, std::memory_order_relaxed) + 1; }

    ULONG Release() override {
        // Only the value this decrement produced may decide the deletion:
        // reading the count again could see another thread's change.
        const ULONG remaining = referenceCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (remaining == 0) delete this;
        return remaining;
    }

protected:
    RuntimeObject() = default;
    virtual ~RuntimeObject() = default;
    RuntimeObject(const RuntimeObject&) = delete;
    RuntimeObject& operator=(const RuntimeObject&) = delete;

private:
    std::atomic<ULONG> referenceCount{1};
};

// Creates an object and adopts its first reference. Runtime functions do not
// throw, so a failed allocation gives an empty pointer.
template <class Object, class... Args>
ComPtr<Object> MakeRuntimeObject(Args&&... args) noexcept {
    try {
        return ComPtr<Object>::Attach(new Object(std::forward<Args>(args)...));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace Brindle::Runtime
