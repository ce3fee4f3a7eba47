#pragma once
// A base for test doubles that implement one or more COM interfaces, with a
// reference count that tests can read.

#include <atomic>

#include "platform/ComPtr.h"

namespace Brindle::Testing {

template <class First, class... Rest>
class FakeObject : public First, public Rest... {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (iid == IID_IUnknown) {
            *object = static_cast<IUnknown*>(static_cast<First*>(this));
        } else {
            Find<First, Rest...>(iid, object);
            if (*object == nullptr) *object = FindInherited(iid);
        }
        if (*object == nullptr) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++references); }
    ULONG Release() override {
        const LONG remaining = --references;
        if (remaining == 0) delete this;
        return static_cast<ULONG>(remaining);
    }

    LONG References() const { return references.load(); }

    virtual ~FakeObject() = default;

protected:
    // An interface that one of the implemented interfaces derives from, for
    // a fake that answers for those too; null when there is none.
    virtual void* FindInherited(REFIID) { return nullptr; }

private:
    template <class I, class... Others>
    void Find(REFIID iid, void** object) {
        if (iid == InterfaceId<I>::value) {
            *object = static_cast<I*>(this);
            return;
        }
        if constexpr (sizeof...(Others) > 0) Find<Others...>(iid, object);
    }

    std::atomic<LONG> references{1};
};

// Makes a fake owned by the returned pointer (its creation reference).
template <class T, class... Args>
ComPtr<T> MakeFake(Args&&... args) {
    return ComPtr<T>::Attach(new T(std::forward<Args>(args)...));
}

}  // namespace Brindle::Testing
