// Apartments are per thread: the first successful CoInitializeEx fixes the
// thread's model, and every successful call (S_OK or S_FALSE) is counted
// until its matching CoUninitialize.

#include "com/Apartments.h"

#include "platform/Com.h"

namespace {

struct ThreadApartment {
    unsigned entries = 0;
    DWORD model = COINIT_MULTITHREADED;
};
thread_local ThreadApartment apartment;

}  // namespace

HRESULT CoInitializeEx(void* reserved, DWORD coInit) {
    if (reserved != nullptr) return E_INVALIDARG;
    const DWORD model = coInit & COINIT_APARTMENTTHREADED;
    if (apartment.entries == 0) {
        apartment.model = model;
        apartment.entries = 1;
        return S_OK;
    }
    if (apartment.model != model) return RPC_E_CHANGED_MODE;
    ++apartment.entries;
    return S_FALSE;
}

void CoUninitialize() {
    if (apartment.entries > 0) --apartment.entries;
}

namespace Brindle::Runtime {

bool ThreadInApartment() { return apartment.entries > 0; }

}  // namespace Brindle::Runtime
