#pragma once
// What a token stands for, inside the security service.

#include <sys/types.h>

#include <vector>

#include "platform/Security.h"

namespace Brindle::Runtime::Tokens {

struct UserIdentity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

bool FindUserIdentity(HANDLE token, UserIdentity* identity);

}  // namespace Brindle::Runtime::Tokens
