// brindle module: loads the filter module as the print pipeline manager
// does, creates a filter, connects it to a job without parts, runs it, and
// unloads the module, telling each step's outcome.

#include <cstdio>
#include <string>

#include "Commands.h"
#include "EmptyJob.h"
#include "FilterModule.h"
#include "StatusNames.h"
#include "platform/ComPtr.h"
#include "tracing/TraceSession.h"

namespace Brindle::Host {
namespace {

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

    bool ok = true;
    {
        ComPtr<IClassFactory> factory;
        ok = Step("DllGetClassObject", module->GetClassObject(filterClassId, IID_IClassFactory, factory.AsOut()));
        ComPtr<IPrintPipelineFilter> filter;
        ok = ok && Step("CreateInstance", factory->CreateInstance(nullptr, IID_IPrintPipelineFilter, filter.AsOut()));

        auto output = Runtime::MakeRuntimeObject<CountingWriteStream>();
        if (ok) {
            auto communicator = Runtime::MakeRuntimeObject<EmptyJobCommunicator>(
                ComPtr<IXpsDocumentProvider>::Attach(Runtime::MakeRuntimeObject<EmptyDocumentProvider>().Detach()),
                ComPtr<IPrintWriteStream>(output.Get()));
            auto bag = Runtime::MakeRuntimeObject<EmptyPropertyBag>();
            auto control = Runtime::MakeRuntimeObject<PassiveManagerControl>();
            ok = Step("InitializeFilter", filter->InitializeFilter(communicator.Get(), bag.Get(), control.Get()));
        }
        if (ok) {
            // The outcome of a job is reported, not judged: until the part
            // loop exists, the filter declines to run one.
            const HRESULT started = filter->StartOperation();
            Step("StartOperation (a job without parts)", started);
            std::printf("%-36s %llu bytes, %s\n", "output", static_cast<unsigned long long>(output->bytes),
                        output->closed ? "closed" : "not closed");
            ok = Step("ShutdownOperation", filter->ShutdownOperation());
        }
    }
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
