/*
 * Keeps a process-wide list of class IDs and their creator functions behind one mutex, and
 * CoCreateInstance makes objects through it. Registering a class that is already listed replaces
 * its creator, revoking removes it, and a lookup for a class that is not listed returns null.
 * CoCreateInstance checks its arguments, the calling thread's apartment and the context before it
 * calls the creator, and it turns anything the creator throws into a failure code.
 */
#include "com/ClassTable.h"

#include <mutex>
#include <new>
#include <vector>

#include "com/Apartments.h"
#include "platform/Com.h"

namespace Brindle::Runtime {
namespace {

struct ClassEntry {
    CLSID clsid;
    ClassCreator creator;
};

// Built on first use, since services register from their own static
// initialisers in whatever order the loader runs them.
struct Table {
    std::mutex lock;
    std::vector<ClassEntry> entries;
};
Table& TheTable() {
    static Table* table = new Table;  // never destroyed: registrations may outlive static destruction
    return *table;
}

}  // namespace

// Each class appears at most once: a second registration overwrites the creator of the existing
// entry in place instead of adding another entry.
void RegisterClass(REFCLSID clsid, ClassCreator creator) {
    Table& table = TheTable();
    std::lock_guard guard(table.lock);
    for (ClassEntry& entry : table.entries) {
        if (entry.clsid == clsid) {
            entry.creator = creator;
            return;
        }
    }
    table.entries.push_back({clsid, creator});
}

void RevokeClass(REFCLSID clsid) {
    Table& table = TheTable();
    std::lock_guard guard(table.lock);
    std::erase_if(table.entries, [&](const ClassEntry& entry) { return entry.clsid == clsid; });
}

ClassCreator FindClass(REFCLSID clsid) {
    Table& table = TheTable();
    std::lock_guard guard(table.lock);
    for (const ClassEntry& entry : table.entries)
        if (entry.clsid == clsid) return entry.creator;
    return nullptr;
}

}  // namespace Brindle::Runtime

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!Brindle::Runtime::ThreadInApartment()) return CO_E_NOTINITIALIZED;
    if ((context & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
    Brindle::Runtime::ClassCreator creator = Brindle::Runtime::FindClass(clsid);
    if (creator == nullptr) return REGDB_E_CLASSNOTREG;
    // This is checked after the lookup, so an unregistered class reports REGDB_E_CLASSNOTREG even
    // when an outer object is given.
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    try {
        return creator(iid, object);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}
