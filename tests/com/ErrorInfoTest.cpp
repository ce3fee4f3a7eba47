#include <gtest/gtest.h>

#include "platform/ComPtr.h"
#include "platform/Opc.h"
#include "runtime/com/ErrorInfo.h"
#include "runtime/com/Status.h"

namespace Brindle {
namespace {

TEST(ErrorInfo, ARefusedPartNameLeavesItsNameForTheThreadsNextReader) {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    {
        ComPtr<IOpcFactory> opc;
        ASSERT_EQ(CoCreateInstance(CLSID_OpcFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IOpcFactory, opc.AsOut()),
                  S_OK);
        ComPtr<IOpcPartUri> name;
        EXPECT_EQ(opc->CreatePartUri(u"/Documents/../secret", &name), E_INVALIDARG);
        EXPECT_EQ(Runtime::TakeErrorDescription(), "not a valid part name: \"/Documents/../secret\"");
        // Taken once: nothing stale is left for a later failure.
        ComPtr<IErrorInfo> none;
        EXPECT_EQ(GetErrorInfo(0, &none), S_FALSE);
        EXPECT_FALSE(none);
    }
    CoUninitialize();
}

TEST(ErrorInfo, SettingReplacesAndNullClears) {
    Runtime::SetErrorDescription("first");
    Runtime::SetErrorDescription("second, with \xC3\xA9");
    EXPECT_EQ(Runtime::TakeErrorDescription(), "second, with \xC3\xA9");
    Runtime::SetErrorDescription("dropped");
    EXPECT_EQ(SetErrorInfo(0, nullptr), S_OK);
    EXPECT_EQ(Runtime::TakeErrorDescription(), "");
}

// A job ends with the first failure that it met; whatever fails after it
// follows from it and would only hide the cause.
TEST(ErrorInfo, TheFirstFailureWinsAndItsReasonReachesTheThread) {
    Runtime::FirstFailure failures;
    EXPECT_EQ(failures.Record({S_OK, ""}).Code(), S_OK);
    EXPECT_EQ(failures.Record({E_INVALIDARG, "the first"}).Code(), E_INVALIDARG);
    EXPECT_EQ(failures.Record({E_OUTOFMEMORY, "the second"}).Code(), E_OUTOFMEMORY);
    const Runtime::Status first = failures.Get();
    EXPECT_EQ(first.Code(), E_INVALIDARG);
    EXPECT_EQ(first.Reason(), "the first");
    EXPECT_EQ(first.Report(), E_INVALIDARG);
    EXPECT_EQ(Runtime::TakeErrorDescription(), "the first");
    // A success leaves nothing for the thread.
    EXPECT_EQ(Runtime::Status().Report(), S_OK);
    EXPECT_EQ(Runtime::TakeErrorDescription(), "");
}

}  // namespace
}  // namespace Brindle
