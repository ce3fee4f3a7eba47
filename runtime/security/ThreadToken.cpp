// SetThreadToken over the file-system identity of a thread. Linux keeps the
// file-system uid and gid and the supplementary groups per thread in the
// kernel; the raw system calls change only the calling thread, where the C
// library's wrappers for setgroups would change every thread of the process.
// The effective uid stays, so a thread that acts as a user keeps the right to
// revert.

#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/Codes.h"
#include "platform/Errors.h"
#include "security/ThreadIdentity.h"

namespace {

using Brindle::Runtime::Tokens::UserIdentity;

bool SetThreadGroups(const std::vector<gid_t>& groups) {
    return syscall(SYS_setgroups, groups.size(), groups.data()) == 0;
}

// setfsuid and setfsgid report the previous value whatever happens; asking
// again with an invalid value reads the current one.
bool SetFileSystemIds(uid_t uid, gid_t gid) {
    setfsgid(gid);
    setfsuid(uid);
    return static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) == uid &&
           static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))) == gid;
}

// The groups the process started with, read once before any thread changed
// its own.
const std::vector<gid_t>& ProcessGroups() {
    static const std::vector<gid_t> groups = [] {
        std::vector<gid_t> list(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)));
        if (!list.empty()) list.resize(static_cast<std::size_t>(std::max(getgroups(static_cast<int>(list.size()), list.data()), 0)));
        return list;
    }();
    return groups;
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

BOOL Revert() {
    // The uid first: with it back, the thread may set its groups again.
    if (!SetFileSystemIds(geteuid(), getegid())) return Fail(ERROR_ACCESS_DENIED);
    if (geteuid() == 0 && !SetThreadGroups(ProcessGroups())) return Fail(ERROR_ACCESS_DENIED);
    return TRUE;
}

BOOL Impersonate(const UserIdentity& user) {
    if (geteuid() != 0) {
        // Without the right to change identity only the process's own user
        // can be acted as, which changes nothing.
        return user.uid == geteuid() ? TRUE : Fail(ERROR_PRIVILEGE_NOT_HELD);
    }
    (void)ProcessGroups();
    if (!SetThreadGroups(user.groups)) return Fail(ERROR_PRIVILEGE_NOT_HELD);
    if (!SetFileSystemIds(user.uid, user.gid)) {
        Revert();
        return Fail(ERROR_PRIVILEGE_NOT_HELD);
    }
    return TRUE;
}

}  // namespace

BOOL SetThreadToken(HANDLE* thread, HANDLE token) {
    // Only the calling thread can be given a token here.
    if (thread != nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (token == nullptr) return Revert();
    UserIdentity user;
    if (!Brindle::Runtime::Tokens::FindUserIdentity(token, &user)) return Fail(ERROR_INVALID_HANDLE);
    return Impersonate(user);
}
