/*
 * Checks the runtime's per-thread error description: a part name refused by the OPC factory leaves
 * text that TakeErrorDescription hands out once and then clears. A later set replaces an earlier
 * one, and SetErrorInfo with a null object drops what is pending.
 */
#include <gtest/gtest.h>

#include "runtime/com/ErrorInfo.h"
#include "platform/ComPtr.h"
#include "platform/Opc.h"

namespace Brindle {
namespace {

TEST(ErrorInfo, ARefusedPartNameLeavesItsNameForTheThreadsNextReader) {
    // The inner scope releases the COM pointers before CoUninitialize runs.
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
        // S_FALSE with a null object means no error information is pending.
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
    // Clearing with a null object drops the pending "dropped", so the take after it returns an
    // empty string.
    EXPECT_EQ(SetErrorInfo(0, nullptr), S_OK);
    EXPECT_EQ(Runtime::TakeErrorDescription(), "");
}

}  // namespace
}  // namespace Brindle
