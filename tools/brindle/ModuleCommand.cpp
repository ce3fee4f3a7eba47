// brindle module: loads the filter module as the print pipeline manager
// does, creates a filter, connects it to a job without parts, runs it, and
// unloads the module, telling each step's outcome. The job's property bag
// is the pipeline's, for the built-in printer and the user running the
// command. The filter takes no reference on the bag: it outlives the filter.

#include <unistd.h>

#include <cstdio>
#include <string>

#include "Commands.h"
#include "FilterModule.h"
#include "HostPipeline.h"
#include "StatusNames.h"
#include "platform/ComPtr.h"
#include "runtime/pipeline/XpsJob.h"
#include "runtime/security/TokenTable.h"
#include "runtime/tracing/TraceSession.h"

namespace Brindle::Cli {
namespace {

int ModuleUsage() {
    std::fprintf(stderr, "usage: brindle module [--module PATH] [--trace FILE]\n");
    return 2;
}

// Each step prints one line; a step that fails ends the run.
bool Step(const char* what, HRESULT status) {
    std::printf("%-36s %s\n", what, DescribeStatus(status).c_str());
    return SUCCEEDED(status);
}

int Run(const std::string& modulePath) {
    std::unique_ptr<FilterModule> module;
    if (const Runtime::Status loaded = FilterModule::Load(modulePath, &module); loaded.Failed()) {
        std::fprintf(stderr, "brindle: %s\n", loaded.Reason().c_str());
        return 1;
    }
    std::printf("%-36s %s\n", "module loaded", modulePath.c_str());

    HANDLE userToken = nullptr;
    if (FAILED(Runtime::Tokens::CreateUserToken(geteuid(), &userToken))) {
        std::fprintf(stderr, "brindle: cannot make a token for the user running the command\n");
        return 1;
    }
    // The built-in printer with its default ticket.
    Runtime::Pipeline::JobProperties properties;
    properties.userToken = userToken;
    ComPtr<IPrintPipelinePropertyBag> bag;
    if (const Runtime::Status made = Runtime::Pipeline::CreatePropertyBag(properties, &bag); made.Failed()) {
        std::fprintf(stderr, "brindle: %s\n", made.Reason().c_str());
        Runtime::Tokens::CloseUserToken(userToken);
        return 1;
    }

    bool ok = true;
    {
        ComPtr<IClassFactory> factory;
        ok = Step("DllGetClassObject", module->GetClassObject(filterClassId, IID_IClassFactory, factory.AsOut()));
        ComPtr<IPrintPipelineFilter> filter;
        ok = ok && Step("CreateInstance", factory->CreateInstance(nullptr, IID_IPrintPipelineFilter, filter.AsOut()));

        auto output = Runtime::MakeRuntimeObject<CountingWriteStream>();
        if (ok) {
            auto communicator = Runtime::MakeRuntimeObject<FilterCommunicator>(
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
        if (const Runtime::Status started = Tracing::StartSession(tracePath); started.Failed()) {
            std::fprintf(stderr, "brindle: cannot trace to %s: %s\n", tracePath.c_str(), started.Reason().c_str());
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

}  // namespace Brindle::Cli
