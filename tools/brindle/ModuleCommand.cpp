// brindle module: loads the filter module as the print pipeline manager
// does, creates a filter, connects it to a job without parts, runs it, and
// unloads the module, telling each step's outcome. The job's property bag
// names the built-in printer, the user running the command and the
// printer's default ticket; a job without parts draws nothing, so its
// rasterization service refuses every page.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Commands.h"
#include "EmptyJob.h"
#include "FilterModule.h"
#include "StatusNames.h"
#include "platform/ComPtr.h"
#include "platform/Rasterization.h"
#include "printticket/PrinterStore.h"
#include "security/TokenTable.h"
#include "tracing/TraceSession.h"

namespace Brindle::Host {
namespace {

// A read stream over text the caller keeps.
class TextReadStream final : public Runtime::RuntimeObject<IPrintReadStream> {
public:
    explicit TextReadStream(std::string text) : text(std::move(text)) {}

    HRESULT Seek(LONG64 offset, DWORD origin, ULONG64* newPosition) override {
        const LONG64 base = origin == STREAM_SEEK_SET ? 0
                            : origin == STREAM_SEEK_CUR ? static_cast<LONG64>(position)
                                                        : static_cast<LONG64>(text.size());
        if (origin > STREAM_SEEK_END || base + offset < 0) return STG_E_INVALIDFUNCTION;
        position = static_cast<std::size_t>(base + offset);
        if (newPosition) *newPosition = position;
        return S_OK;
    }
    HRESULT ReadBytes(void* buffer, ULONG count, ULONG* read, BOOL* endOfFile) override {
        if (!buffer || !read || !endOfFile) return E_POINTER;
        const std::size_t left = position < text.size() ? text.size() - position : 0;
        const std::size_t taken = left < count ? left : count;
        if (taken > 0) std::memcpy(buffer, text.data() + position, taken);
        position += taken;
        *read = static_cast<ULONG>(taken);
        *endOfFile = position >= text.size() ? TRUE : FALSE;
        return S_OK;
    }

private:
    std::string text;
    std::size_t position = 0;
};

class DefaultTicketFactory final : public Runtime::RuntimeObject<IPrintReadStreamFactory> {
public:
    explicit DefaultTicketFactory(std::string ticket) : ticket(std::move(ticket)) {}
    HRESULT GetStream(IPrintReadStream** stream) override {
        if (!stream) return E_POINTER;
        *stream = Runtime::MakeRuntimeObject<TextReadStream>(ticket).Detach();
        return *stream ? S_OK : E_OUTOFMEMORY;
    }

private:
    std::string ticket;
};

class RefusingRasterization final : public Runtime::RuntimeObject<IXpsRasterizationFactory> {
public:
    HRESULT CreateRasterizer(IXpsOMPage*, FLOAT, XPSRAS_RENDERING_MODE, XPSRAS_RENDERING_MODE,
                             IXpsRasterizer** rasterizer) override {
        if (rasterizer) *rasterizer = nullptr;
        return E_NOTIMPL;
    }
};

class JobPropertyBag final : public Runtime::RuntimeObject<IPrintPipelinePropertyBag> {
public:
    JobPropertyBag(std::string defaultTicket, HANDLE userToken)
        : ticketFactory(Runtime::MakeRuntimeObject<DefaultTicketFactory>(std::move(defaultTicket))),
          rasterization(Runtime::MakeRuntimeObject<RefusingRasterization>()),
          userToken(userToken) {}

    HRESULT AddProperty(LPCWSTR, const VARIANT*) override { return E_NOTIMPL; }
    HRESULT GetProperty(LPCWSTR name, VARIANT* value) override {
        if (!name || !value) return E_POINTER;
        VariantInit(value);
        const std::u16string_view key(name);
        if (key == u"PerUserPrintTicket" || key == u"MS_IXpsRasterizationFactory") {
            IUnknown* object = key == u"PerUserPrintTicket" ? static_cast<IUnknown*>(ticketFactory.Get())
                                                            : static_cast<IUnknown*>(rasterization.Get());
            if (!object) return E_OUTOFMEMORY;
            object->AddRef();
            value->vt = VT_UNKNOWN;
            value->punkVal = object;
        } else if (key == u"PrinterName") {
            value->vt = VT_BSTR;
            value->bstrVal = SysAllocString(u"Brindle Photo");
        } else if (key == u"UserSecurityToken") {
            // The pipeline hands the token over as a 32-bit value.
            value->vt = VT_UI4;
            value->ulVal = static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(userToken));
        } else {
            return E_INVALIDARG;
        }
        return S_OK;
    }

private:
    ComPtr<DefaultTicketFactory> ticketFactory;
    ComPtr<RefusingRasterization> rasterization;
    HANDLE userToken;
};

int ModuleUsage() {
    std::fprintf(stderr, "usage: brindle module [--module PATH] [--trace FILE]\n");
    return 2;
}

std::string Describe(HRESULT status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
    const char* name = StatusName(status);
    return name != nullptr ? std::string(text) + " " + name : std::string(text);
}

// Each step prints one line; a step that fails ends the run.
bool Step(const char* what, HRESULT status) {
    std::printf("%-36s %s\n", what, Describe(status).c_str());
    return SUCCEEDED(status);
}

int Run(const std::string& modulePath) {
    std::string error;
    std::unique_ptr<FilterModule> module = FilterModule::Load(modulePath, error);
    if (!module) {
        std::fprintf(stderr, "brindle: cannot load the filter module: %s\n", error.c_str());
        return 1;
    }
    std::printf("%-36s %s\n", "module loaded", modulePath.c_str());

    Runtime::Printers::PrinterFiles printer;
    if (FAILED(Runtime::Printers::FindPrinter(Runtime::Printers::builtInPrinterName, &printer))) {
        std::fprintf(stderr, "brindle: the built-in printer cannot be read\n");
        return 1;
    }
    const std::string defaultTicket = printer.defaultTicket;
    HANDLE userToken = nullptr;
    if (FAILED(Runtime::Tokens::CreateUserToken(geteuid(), &userToken))) {
        std::fprintf(stderr, "brindle: cannot make a token for the user running the command\n");
        return 1;
    }

    bool ok = true;
    {
        ComPtr<IClassFactory> factory;
        ok = Step("DllGetClassObject", module->GetClassObject(filterClassId, IID_IClassFactory, factory.AsOut()));
        ComPtr<IPrintPipelineFilter> filter;
        ok = ok && Step("CreateInstance", factory->CreateInstance(nullptr, IID_IPrintPipelineFilter, filter.AsOut()));

        auto output = Runtime::MakeRuntimeObject<CountingWriteStream>();
        // The filter takes no reference on the bag: it must outlive the job.
        auto bag = Runtime::MakeRuntimeObject<JobPropertyBag>(defaultTicket, userToken);
        if (ok) {
            auto communicator = Runtime::MakeRuntimeObject<EmptyJobCommunicator>(
                ComPtr<IXpsDocumentProvider>::Attach(Runtime::MakeRuntimeObject<EmptyDocumentProvider>().Detach()),
                ComPtr<IPrintWriteStream>(output.Get()));
            auto control = Runtime::MakeRuntimeObject<PassiveManagerControl>();
            ok = Step("InitializeFilter", filter->InitializeFilter(communicator.Get(), bag.Get(), control.Get()));
        }
        if (ok) {
            // A job without parts is finished and closed: the output is the
            // 8-byte trailer alone.
            ok = Step("StartOperation (a job without parts)", filter->StartOperation());
            std::printf("%-36s %llu bytes, %s\n", "output", static_cast<unsigned long long>(output->bytes),
                        output->closed ? "closed" : "not closed");
            ok = Step("ShutdownOperation", filter->ShutdownOperation()) && ok;
        }
    }
    Runtime::Tokens::CloseUserToken(userToken);
    const HRESULT canUnload = module->CanUnloadNow();
    Step("DllCanUnloadNow", canUnload);
    if (canUnload != S_OK) {
        std::fprintf(stderr, "brindle: the module still counts live objects after every reference was released\n");
        ok = false;
    }
    module.reset();
    std::printf("%-36s\n", "module unloaded");
    return ok ? 0 : 1;
}

}  // namespace

int RunModuleCommand(Arguments arguments) {
    std::string modulePath = FilterModule::DefaultPath();
    std::string tracePath;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if ((argument == "--module" || argument == "--trace") && i + 1 < arguments.size()) {
            (argument == "--module" ? modulePath : tracePath) = std::string(arguments[++i]);
        } else {
            return ModuleUsage();
        }
    }

    // The session starts before the module loads, so that it sees the
    // module's registration and every event after it.
    if (!tracePath.empty()) {
        std::string error;
        if (!Tracing::StartSession(tracePath, 1, 0, &error)) {
            std::fprintf(stderr, "brindle: cannot trace to %s: %s\n", tracePath.c_str(), error.c_str());
            return 1;
        }
    }
    const int status = Run(modulePath);
    if (!tracePath.empty()) {
        Tracing::StopSession();
        std::printf("trace written to %s (read it with: brindle trace %s)\n", tracePath.c_str(), tracePath.c_str());
    }
    return status;
}

}  // namespace Brindle::Host
