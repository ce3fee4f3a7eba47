#pragma once
// Module-wide state: the count of live objects on which unloading depends,
// and the exported entry points.

#include "platform/Unknown.h"

namespace Brindle {

// The filter's class ID, the only class the module serves.
inline constexpr CLSID CLSID_JPGRenderFilter{
    0xA2EAF90C, 0xC168, 0x491D, {0x8C, 0xE8, 0x68, 0x40, 0x99, 0x9A, 0x59, 0xE4}};

// Counts every live filter and factory, and every factory lock.
class ModuleObjects {
public:
    static void Add();
    static void Remove();
    static LONG Count();
};

// Counts its owner in the module for as long as it lives. As the owner's
// first member it is the last of them to go, so the count falls only after
// the owner has released everything it held; and when a later member's
// construction throws, the count is lowered again.
class ModuleObjectHold {
public:
    ModuleObjectHold() { ModuleObjects::Add(); }
    ~ModuleObjectHold() { ModuleObjects::Remove(); }
    ModuleObjectHold(const ModuleObjectHold&) = delete;
    ModuleObjectHold& operator=(const ModuleObjectHold&) = delete;
};

}  // namespace Brindle

extern "C" {
HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object);
HRESULT DllCanUnloadNow();
}
