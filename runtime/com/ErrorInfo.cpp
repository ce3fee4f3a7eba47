/*
 * Keeps one error-information object per thread. SetErrorDescription converts UTF-8 text to
 * UTF-16, wraps it in an ErrorObject and stores it. TakeErrorDescription removes that object again
 * and returns its text as UTF-8. Because GetErrorInfo hands over the stored object and leaves the
 * thread with none, a description can be read at most once.
 */
#include "com/ErrorInfo.h"

#include "com/RuntimeObject.h"
#include "com/Text.h"
#include "platform/Com.h"

namespace Brindle::Runtime {
namespace {

// Released when the thread ends.
thread_local ComPtr<IErrorInfo> threadErrorInfo;

class ErrorObject final : public RuntimeObject<IErrorInfo> {
public:
    explicit ErrorObject(std::u16string description) : description(std::move(description)) {}

    HRESULT GetDescription(BSTR* text) override {
        if (text == nullptr) return E_POINTER;
        *text = SysAllocStringLen(description.data(), static_cast<UINT>(description.size()));
        return *text != nullptr ? S_OK : E_OUTOFMEMORY;
    }

private:
    std::u16string description;
};

}  // namespace

void SetErrorDescription(std::string_view description) {
    try {
        SetErrorInfo(0, MakeRuntimeObject<ErrorObject>(Text::ToUtf16(description)).Get());
    } catch (...) {
        SetErrorInfo(0, nullptr);  // no room for the text: at least no stale one
    }
}

std::string TakeErrorDescription() {
    ComPtr<IErrorInfo> error;
    // S_FALSE means that no error was stored; in that case, as with any failure, an empty string
    // is returned.
    if (GetErrorInfo(0, &error) != S_OK || !error) return {};
    BSTR description = nullptr;
    std::string text;
    if (SUCCEEDED(error->GetDescription(&description)) && description != nullptr)
        text = Text::ToUtf8(Text::ViewOf(description));
    SysFreeString(description);
    return text;
}

}  // namespace Brindle::Runtime

HRESULT SetErrorInfo(ULONG, IErrorInfo* errorInfo) {
    Brindle::Runtime::threadErrorInfo = ComPtr<IErrorInfo>(errorInfo);
    return S_OK;
}

HRESULT GetErrorInfo(ULONG, IErrorInfo** errorInfo) {
    if (errorInfo == nullptr) return E_POINTER;
    *errorInfo = Brindle::Runtime::threadErrorInfo.Detach();
    return *errorInfo != nullptr ? S_OK : S_FALSE;
}
