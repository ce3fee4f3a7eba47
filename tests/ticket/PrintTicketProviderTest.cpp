/*
 * Tests PrintTicketProvider::MergeAndValidate and ImpersonationScope: which provider and
 * impersonation events they trace, what status they throw, and that the thread's file-system uid
 * is back to the effective uid afterwards. A free SetThreadToken defined in the test program
 * refuses one sentinel token and forwards every other token to the next definition found through
 * dlsym with RTLD_NEXT. That lets a test produce a refusal that leaves the last error at
 * ERROR_SUCCESS. The fixture makes a user token for each test and points BRINDLE_CONFIG_DIR at a
 * directory under the test temp dir.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "TicketTesting.h"
#include "platform/Errors.h"
#include "runtime/security/TokenTable.h"
#include "support/PrintTicketFixtures.h"
#include "support/ScopedEnvironment.h"
#include "support/TraceCapture.h"
#include "ticket/ImpersonationEvents.h"
#include "ticket/ImpersonationScope.h"
#include "ticket/PrintTicketProvider.h"
#include "ticket/ProviderEvents.h"

// A token that the runtime never hands out: setting it fails without
// touching the thread's last error, as a platform call may.
const HANDLE silentlyRefusedToken = reinterpret_cast<HANDLE>(std::uintptr_t{0x51E4700});

// Stands in for the runtime's SetThreadToken in this test program (the
// program's own definition wins over the shared library's); every other
// token goes on to the runtime.
BOOL SetThreadToken(HANDLE* thread, HANDLE token) {
    // Returns FALSE without calling SetLastError, so the caller finds no error code to report.
    if (token == silentlyRefusedToken) return FALSE;
    using Function = BOOL (*)(HANDLE*, HANDLE);
    // Looked up once by the runtime function's mangled C++ name; RTLD_NEXT skips this program's
    // own definition.
    static const auto runtime = reinterpret_cast<Function>(dlsym(RTLD_NEXT, "_Z14SetThreadTokenPPvS_"));
    return runtime(thread, token);
}

namespace Brindle {
namespace {

using namespace Testing;
using namespace Testing::Tickets;

class PrintTicketProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Under root the token is for uid 65534, so ImpersonationLastsForTheScopeOnly can see a
        // switch away from uid 0; otherwise it is for the current user.
        ASSERT_EQ(Runtime::Tokens::CreateUserToken(geteuid() == 0 ? uid_t{65534} : geteuid(), &token), S_OK);
    }
    void TearDown() override { Runtime::Tokens::CloseUserToken(token); }

    ScopedEnvironment environment{{"BRINDLE_CONFIG_DIR", ::testing::TempDir() + "brindle-no-config"}};
    HANDLE token = nullptr;
};

TEST_F(PrintTicketProviderTest, AResolvedConflictIsASuccess) {
    PrintTicketProvider provider(u"Brindle Photo", token);
    const ComPtr<IStream> result = StreamOver("");
    TraceCapture capture;
    EXPECT_EQ(StatusOf([&] {
                  // Tickets of one copy and of zero copies; the conflict resolves to 1 in the
                  // result, with no provider event and only impersonation events 11 and 14.
                  provider.MergeAndValidate(StreamOver(Ticket(Copies("1"))).Get(), StreamOver(Ticket(Copies("0"))).Get(),
                                            kPTJobScope, result.Get());
              }),
              S_OK);
    const auto records = capture.Stop();
    EXPECT_TRUE(TraceCapture::Numbers(records, ProviderEvents::messageGuid).empty());
    EXPECT_EQ(TraceCapture::Numbers(records, ImpersonationEvents::messageGuid), (std::vector<int>{11, 14}));
    EXPECT_NE(ContentOf(result.Get()).find(">1</psf:Value>"), std::string::npos);
    // The scope has put the thread's uid back once the call returns.
    EXPECT_EQ(ThreadFileSystemUid(), geteuid());
}

TEST_F(PrintTicketProviderTest, AFailingMergeTracesItsCodeAndTextAndThrowsTheCode) {
    PrintTicketProvider provider(u"Brindle Photo", token);
    TraceCapture capture;
    // No result stream: the API fails without an error text.
    EXPECT_EQ(StatusOf([&] {
                  provider.MergeAndValidate(StreamOver(Ticket("")).Get(), StreamOver(Ticket("")).Get(), kPTPageScope,
                                            nullptr);
              }),
              E_POINTER);
    const auto records = capture.Stop();
    // The code is traced first, then the text.
    EXPECT_EQ(TraceCapture::Numbers(records, ProviderEvents::messageGuid), (std::vector<int>{13, 14}));
    const auto* text = TraceCapture::Find(records, ProviderEvents::messageGuid, 14);
    ASSERT_NE(text, nullptr);
    // The text argument is recorded as UTF-16 code units ending in a zero unit; with no text from
    // the API the provider traces NULL.
    EXPECT_EQ(text->arguments.at(0), (std::vector<std::uint8_t>{'N', 0, 'U', 0, 'L', 0, 'L', 0, 0, 0}));
    EXPECT_EQ(ThreadFileSystemUid(), geteuid());
}

TEST_F(PrintTicketProviderTest, ATokenThatCannotBeSetFailsBeforeAnyPrintTicketCall) {
    PrintTicketProvider provider(u"Brindle Photo", token);
    // Closing the token first makes setting it fail with ERROR_INVALID_HANDLE, which becomes the
    // thrown status. Only impersonation event 10 is traced, and the result stays empty because the
    // malformed delta is never read.
    Runtime::Tokens::CloseUserToken(token);
    TraceCapture capture;
    const ComPtr<IStream> result = StreamOver("");
    EXPECT_EQ(StatusOf([&] {
                  provider.MergeAndValidate(StreamOver(Ticket("")).Get(), StreamOver("not even XML").Get(),
                                            kPTPageScope, result.Get());
              }),
              HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
    const auto records = capture.Stop();
    EXPECT_EQ(TraceCapture::Numbers(records, ImpersonationEvents::messageGuid), (std::vector<int>{10}));
    EXPECT_TRUE(TraceCapture::Numbers(records, ProviderEvents::messageGuid).empty());
    EXPECT_EQ(ContentOf(result.Get()), "");
}

TEST_F(PrintTicketProviderTest, ARefusedTokenWithoutAReasonStillFails) {
    // Clears the last error so the scope cannot pick up a code left by earlier calls; with none
    // set it throws E_FAIL.
    SetLastError(ERROR_SUCCESS);
    TraceCapture capture;
    EXPECT_EQ(StatusOf([&] { const ImpersonationScope scope(silentlyRefusedToken); }), E_FAIL);
    EXPECT_EQ(TraceCapture::Numbers(capture.Stop(), ImpersonationEvents::messageGuid), (std::vector<int>{10}));
}

TEST_F(PrintTicketProviderTest, DestroyingTheProviderTracesIt) {
    TraceCapture capture;
    { PrintTicketProvider provider(u"Brindle Photo", token); }
    // Construction traces no provider event; destruction traces 12 alone.
    EXPECT_EQ(TraceCapture::Numbers(capture.Stop(), ProviderEvents::messageGuid), (std::vector<int>{12}));
}

TEST_F(PrintTicketProviderTest, ImpersonationLastsForTheScopeOnly) {
    // Only root may switch the thread's file-system uid to 65534 and back.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    {
        const ImpersonationScope scope(token);
        EXPECT_EQ(ThreadFileSystemUid(), 65534u);
    }
    EXPECT_EQ(ThreadFileSystemUid(), 0u);
}

}  // namespace
}  // namespace Brindle
