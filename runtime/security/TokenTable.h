#pragma once
// The process's table of user tokens. The host makes a token for the user
// who submitted a job and hands it to the filter, which passes it to
// SetThreadToken; the token stays valid until it is closed.

#include <sys/types.h>

#include "platform/Codes.h"
#include "platform/Security.h"

namespace Brindle::Runtime::Tokens {

// A token for the named user, with the user's primary and supplementary
// groups from the user database. HRESULT_FROM_WIN32(ERROR_NO_SUCH_USER) for
// a name the database does not know.
[[nodiscard]] HRESULT CreateUserToken(const char* userName, HANDLE* token);
// The same for a numeric user ID; a uid without a database entry gets its
// own number as its group and no supplementary groups.
[[nodiscard]] HRESULT CreateUserToken(uid_t uid, HANDLE* token);
// Closing an unknown token gives E_HANDLE. A thread acting under the token
// goes on doing so until it reverts.
HRESULT CloseUserToken(HANDLE token);

// The identity a token stands for.
struct Identity {
    uid_t uid = 0;
    gid_t gid = 0;
};
bool FindIdentity(HANDLE token, Identity* identity);

}  // namespace Brindle::Runtime::Tokens
