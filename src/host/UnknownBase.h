#pragma once
// Reference counting and interface lookup for the module's COM objects, each
// of which implements one interface.

#include <atomic>

#include "platform/Unknown.h"

namespace Brindle {

template <class I>
class UnknownBase : public I {
public:
    UnknownBase(const UnknownBase&) = delete;
    UnknownBase& operator=(const UnknownBase&) = delete;

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (iid == IID_IUnknown || iid == InterfaceId<I>::value) {
            *object = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

    ULONG AddRef() override { return static_cast<ULONG>(referenceCount.fetch_add(1) + 1); }

    ULONG Release() override {
        // Only the value this decrement produced may decide: another thread
        // may release its reference between a decrement and a second read.
        const LONG remaining = referenceCount.fetch_sub(1) - 1;
        if (remaining == 0) delete this;
        return static_cast<ULONG>(remaining);
    }

    virtual ~UnknownBase() = default;

protected:
    // The creator holds the first reference.
    UnknownBase() = default;

private:
    std::atomic<LONG> referenceCount{1};
};

}  // namespace Brindle
