#pragma once
// The process's in-process class table, through which CoCreateInstance
// makes objects. Runtime services register their classes when the runtime
// loads; tests may register stand-ins for a class and revoke them after.

#include "platform/Unknown.h"

namespace Brindle::Runtime {

// Makes a new object of the class and queries it for iid into *object.
using ClassCreator = HRESULT (*)(REFIID iid, void** object);

// Replaces any creator registered before for the class.
void RegisterClass(REFCLSID clsid, ClassCreator creator);
void RevokeClass(REFCLSID clsid);

// The creator registered for the class, or null.
ClassCreator FindClass(REFCLSID clsid);

// Registers a class when the runtime loads: a service writes
//   static const Brindle::Runtime::ClassRegistration registration{CLSID_X, &CreateX};
struct ClassRegistration {
    ClassRegistration(REFCLSID clsid, ClassCreator creator) { RegisterClass(clsid, creator); }
};

}  // namespace Brindle::Runtime
