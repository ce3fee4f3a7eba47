/*
 * Tests the token table behind SetThreadToken. Handles must come from CreateUserToken and stay
 * open, and only the calling thread can be given one. A token changes only that thread's
 * filesystem uid until a null token reverts it, and a process not running as root may take only a
 * token for its own user. The tests that need root skip without it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <future>

#include "platform/Errors.h"
#include "platform/Security.h"
#include "runtime/security/TokenTable.h"

namespace Brindle {
namespace {

using namespace Runtime::Tokens;

constexpr uid_t nobody = 65534;

// setfsuid with an id of -1 changes nothing and returns the current filesystem uid, so this reads
// the thread's identity without altering it.
uid_t ThreadFileSystemUid() { return static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))); }

TEST(SetThreadToken, RefusesUnknownTokensAndOtherThreads) {
    SetLastError(0);
    EXPECT_FALSE(SetThreadToken(nullptr, reinterpret_cast<HANDLE>(0x7FFFFFF0)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    HANDLE token = nullptr;
    ASSERT_EQ(CreateUserToken(geteuid(), &token), S_OK);
    HANDLE thread = reinterpret_cast<HANDLE>(1);
    // A non-null thread argument is refused: only the calling thread can take a token.
    EXPECT_FALSE(SetThreadToken(&thread, token));
    EXPECT_EQ(CloseUserToken(token), S_OK);
    EXPECT_EQ(CloseUserToken(token), E_HANDLE);
    // Once closed, a token is refused the same way as one that was never made.
    EXPECT_FALSE(SetThreadToken(nullptr, token));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(SetThreadToken, TokensAreMadeForNamesAndUids) {
    HANDLE token = nullptr;
    EXPECT_EQ(CreateUserToken("no-such-user-brindle", &token), HRESULT_FROM_WIN32(1317));
    ASSERT_EQ(CreateUserToken("nobody", &token), S_OK);
    Identity identity;
    ASSERT_TRUE(FindIdentity(token, &identity));
    EXPECT_EQ(identity.uid, nobody);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(token) >> 32, 0u);  // fits the pipeline's 32-bit property
    CloseUserToken(token);
}

TEST(SetThreadToken, AsRootTheThreadActsAsTheUserUntilItReverts) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    const std::string secret = ::testing::TempDir() + "brindle-secret-" + std::to_string(getpid());
    // Written by root with mode 0600, so the open below, done as nobody, must fail with EACCES.
    std::ofstream(secret) << "root only";
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);

    HANDLE token = nullptr;
    ASSERT_EQ(CreateUserToken(nobody, &token), S_OK);
    // A thread started before keeps its own identity (one started while
    // acting as the user would inherit it).
    std::promise<void> impersonating;
    // The promise holds this thread back until the token is set, so its reading of 0 shows the
    // token did not reach it.
    std::future<uid_t> other = std::async(std::launch::async, [started = impersonating.get_future()]() mutable {
        started.wait();
        return ThreadFileSystemUid();
    });
    ASSERT_TRUE(SetThreadToken(nullptr, token));
    impersonating.set_value();
    EXPECT_EQ(other.get(), 0u);
    EXPECT_EQ(ThreadFileSystemUid(), nobody);
    const int opened = open(secret.c_str(), O_RDONLY);
    EXPECT_EQ(opened, -1);
    EXPECT_EQ(errno, EACCES);

    // A null token reverts the thread to the process's own identity, so the same file opens again.
    ASSERT_TRUE(SetThreadToken(nullptr, nullptr));
    EXPECT_EQ(ThreadFileSystemUid(), 0u);
    const int reopened = open(secret.c_str(), O_RDONLY);
    EXPECT_GE(reopened, 0);
    if (reopened >= 0) close(reopened);
    if (opened >= 0) close(opened);
    std::remove(secret.c_str());
    CloseUserToken(token);
}

TEST(SetThreadToken, WithoutRootOnlyTheProcesssOwnUserIsAccepted) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become an ordinary user in a child";
    HANDLE root = nullptr;
    HANDLE self = nullptr;
    ASSERT_EQ(CreateUserToken(uid_t{0}, &root), S_OK);
    ASSERT_EQ(CreateUserToken(nobody, &self), S_OK);
    // Dropping to nobody cannot be undone, so it happens in a child; the tokens made before fork
    // are in the child's copy of the process memory, and each exit code from 10 to 13 marks the
    // step that failed.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // setgid comes first because once the uid is no longer root the group can no longer be
        // changed.
        if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(10);
        if (SetThreadToken(nullptr, root) || GetLastError() != static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD)) _exit(11);
        if (!SetThreadToken(nullptr, self)) _exit(12);
        if (!SetThreadToken(nullptr, nullptr)) _exit(13);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    CloseUserToken(root);
    CloseUserToken(self);
}

}  // namespace
}  // namespace Brindle
