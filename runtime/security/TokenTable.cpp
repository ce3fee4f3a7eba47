// Tokens are small numbers (as handles are on the original platform, so that
// a token fits the 32-bit property the pipeline carries it in) that index a
// table of identities.

#include "security/TokenTable.h"

#include <grp.h>
#include <pwd.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "security/ThreadIdentity.h"

namespace Brindle::Runtime::Tokens {
namespace {

// The identities behind every open token, keyed by the token's numeric value; the one lock guards
// both the map and the counter.
struct Table {
    std::mutex lock;
    std::map<std::uintptr_t, UserIdentity> entries;
    // Handles are multiples of 4 from 0x100 on, as kernel handles are.
    std::uintptr_t next = 0x100;
};

// A function-local static, so the table is built on first use by whichever thread gets there
// first.
Table& TheTable() {
    static Table table;
    return table;
}

// Hands out the next handle and stores the identity under it; `next` only grows, so a closed
// token's number is not given out again, e.g. 0x100, 0x104, 0x108 even after 0x104 is closed.
HRESULT Insert(UserIdentity identity, HANDLE* token) {
    if (!token) return E_POINTER;
    *token = nullptr;
    Table& table = TheTable();
    std::lock_guard guard(table.lock);
    const std::uintptr_t handle = table.next;
    table.next += 4;
    table.entries.emplace(handle, std::move(identity));
    *token = reinterpret_cast<HANDLE>(handle);
    return S_OK;
}

// The user's groups from the group database, the primary group first.
std::vector<gid_t> GroupsOf(const char* name, gid_t primary) {
    int count = 16;
    std::vector<gid_t> groups(count);
    // getgrouplist returns -1 while the buffer is too small and sets count to the number it needs;
    // if it reports no larger number the buffer is doubled instead, and past 65536 only the
    // primary group is kept. A user in 20 groups: 16 fails, count becomes 20, the second call
    // fills 20.
    while (getgrouplist(name, primary, groups.data(), &count) == -1) {
        if (count <= static_cast<int>(groups.size())) count = static_cast<int>(groups.size()) * 2;
        if (count > 65536) return {primary};
        groups.resize(count);
    }
    // On success count is the number of groups written, which may be fewer than the buffer holds.
    groups.resize(count);
    return groups;
}

HRESULT FromPasswordEntry(const passwd& entry, HANDLE* token) {
    UserIdentity identity;
    identity.uid = entry.pw_uid;
    identity.gid = entry.pw_gid;
    identity.groups = GroupsOf(entry.pw_name, entry.pw_gid);
    return Insert(std::move(identity), token);
}

}  // namespace

HRESULT CreateUserToken(const char* userName, HANDLE* token) {
    if (!userName || !token) return E_POINTER;
    *token = nullptr;
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwnam_r(userName, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return HRESULT_FROM_WIN32(ERROR_NO_SUCH_USER);
    return FromPasswordEntry(entry, token);
}

HRESULT CreateUserToken(uid_t uid, HANDLE* token) {
    if (!token) return E_POINTER;
    *token = nullptr;
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return FromPasswordEntry(entry, token);
    // Without a database entry the uid doubles as the group: uid 1500 gives gid 1500 and groups
    // {1500}.
    UserIdentity identity;
    identity.uid = uid;
    identity.gid = static_cast<gid_t>(uid);
    identity.groups = {identity.gid};
    return Insert(std::move(identity), token);
}

HRESULT CloseUserToken(HANDLE token) {
    Table& table = TheTable();
    std::lock_guard guard(table.lock);
    // Handles are unique keys, so erase removes 0 or 1 entries.
    return table.entries.erase(reinterpret_cast<std::uintptr_t>(token)) == 1 ? S_OK : E_HANDLE;
}

// Narrows the full identity to uid and gid; a null `identity` only tests that the token is open.
bool FindIdentity(HANDLE token, Identity* identity) {
    UserIdentity user;
    if (!FindUserIdentity(token, &user)) return false;
    if (identity) *identity = Identity{user.uid, user.gid};
    return true;
}

bool FindUserIdentity(HANDLE token, UserIdentity* identity) {
    Table& table = TheTable();
    std::lock_guard guard(table.lock);
    const auto entry = table.entries.find(reinterpret_cast<std::uintptr_t>(token));
    if (entry == table.entries.end()) return false;
    // Copied out under the lock, so the caller's copy stays valid after the token is closed.
    if (identity) *identity = entry->second;
    return true;
}

}  // namespace Brindle::Runtime::Tokens
