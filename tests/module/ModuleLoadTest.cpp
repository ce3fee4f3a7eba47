// The module as a pipeline manager sees it: a file with two exports, loaded
// with dlopen and driven through them.

#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/Pipeline.h"
#include "runtime/tracing/TraceSession.h"
#include "support/FakePipeline.h"
#include "support/RunProgram.h"
#include "support/ScopedEnvironment.h"

namespace Brindle {
namespace {

using namespace Testing;

// The module sits in the build directory; BRINDLE_BINARY_DIR is joined to the literal at compile
// time.
const std::string modulePath = BRINDLE_BINARY_DIR "/libbrindle-filter.so";
// The class identifier handed to DllGetClassObject to get the filter's class factory.
constexpr CLSID filterClass{0xA2EAF90C, 0xC168, 0x491D, {0x8C, 0xE8, 0x68, 0x40, 0x99, 0x9A, 0x59, 0xE4}};

// The names of the symbols that a shared object defines in its dynamic
// symbol table, read from the ELF file itself.
std::set<std::string> DefinedDynamicSymbols(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    // Reads the whole file into memory. A missing file gives an empty image, so the set comes back
    // empty and the export test fails on comparison.
    const std::vector<char> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::set<std::string> names;
    // A file shorter than an ELF64 header yields no names.
    if (image.size() < sizeof(Elf64_Ehdr)) return names;
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(image.data());
    // The ELF magic and the 64-bit class are checked first, so another file or a 32-bit object
    // yields an empty set instead of being misread.
    if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64) return names;
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(image.data() + header->e_shoff);
    for (int i = 0; i < header->e_shnum; ++i) {
        // Only SHT_DYNSYM is read, the table the dynamic loader and dlsym use; any .symtab is
        // ignored.
        if (sections[i].sh_type != SHT_DYNSYM) continue;
        // A dynamic symbol section's sh_link names its string table.
        const Elf64_Shdr& strings = sections[sections[i].sh_link];
        const auto* symbols = reinterpret_cast<const Elf64_Sym*>(image.data() + sections[i].sh_offset);
        const std::size_t count = sections[i].sh_size / sizeof(Elf64_Sym);
        // Entry 0 of an ELF symbol table is the reserved null symbol, so reading starts at 1.
        for (std::size_t s = 1; s < count; ++s) {
            const int binding = ELF64_ST_BIND(symbols[s].st_info);
            // Undefined entries are imports from other libraries and local symbols are invisible
            // to dlsym, so neither counts as defined. Weak ones do.
            if (symbols[s].st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK)) continue;
            // st_name is an offset into the string table, and the name runs to its NUL terminator.
            names.insert(image.data() + strings.sh_offset + symbols[s].st_name);
        }
    }
    return names;
}

TEST(FilterModule, ExportsExactlyTheTwoEntryPoints) {
    // Exact equality: any further exported name fails the test, as would a missing one.
    EXPECT_EQ(DefinedDynamicSymbols(modulePath), (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject"}));
}

TEST(FilterModule, DrivenAsAPipelineManagerDrivesIt) {
    const std::string tracePath = testing::TempDir() + "module-load.trace";
    // Removes any trace left by an earlier run, so the decoded events come from this run alone.
    std::remove(tracePath.c_str());
    // No debug-mode switch: the machine's registry file plays no part.
    const ScopedEnvironment noRegistry{{"BRINDLE_REGISTRY", testing::TempDir() + "no-such-registry.reg"}};
    // The session is started before dlopen so that the module's load event is captured.
    const Runtime::Status started = Tracing::StartSession(tracePath);
    ASSERT_FALSE(started.Failed()) << started.Reason();

    // RTLD_NOW resolves every symbol at load time, so an unresolved dependency fails here with
    // dlerror's reason. RTLD_LOCAL keeps the module's symbols out of later lookups.
    void* module = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto getClassObject =
        reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(dlsym(module, "DllGetClassObject"));
    auto canUnloadNow = reinterpret_cast<HRESULT (*)()>(dlsym(module, "DllCanUnloadNow"));
    ASSERT_NE(getClassObject, nullptr);
    ASSERT_NE(canUnloadNow, nullptr);

    {
        // The block ends the lives of factory and filter before the unload check that follows it.
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(getClassObject(filterClass, IID_IClassFactory, factory.AsOut()), S_OK);
        ComPtr<IPrintPipelineFilter> filter;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPrintPipelineFilter, filter.AsOut()), S_OK);
        // The factory is dropped first, so the S_FALSE below is owed to the filter alone.
        factory.Reset();
        EXPECT_EQ(canUnloadNow(), S_FALSE);  // the filter still lives

        // FakePipeline supplies the three interfaces that InitializeFilter takes.
        FakePipeline pipeline;
        EXPECT_EQ(filter->InitializeFilter(pipeline.communicator.Get(), pipeline.propertyBag.Get(),
                                           pipeline.managerControl.Get()),
                  S_OK);
        EXPECT_EQ(filter->ShutdownOperation(), S_OK);
    }
    // With every object released, the module agrees to unload.
    EXPECT_EQ(canUnloadNow(), S_OK);
    EXPECT_EQ(dlclose(module), 0);
    // The session is stopped before the trace file is decoded.
    Tracing::StopSession();

    // The trace is decoded by the project's own tool, run as a child process.
    const ProgramResult decoded = RunProgram({BRINDLE_BINARY_DIR "/brindle", "trace", tracePath});
    ASSERT_EQ(decoded.exitStatus, 0) << decoded.error;
    // The events of the run, in order: load, class object, factory, filter,
    // release, unload.
    const std::vector<std::string> expected = {
        "module 10 ",  "module 12 ",  "module 15 ",  "module 18 ",  "factory 12 ", "filter 40 ",
        "filter 10 ",  "factory 13 ", "factory 14 ", "factory 15 ", "factory 16 ", "module 19 ",
        "filter 12 ",  "filter 14 ",  "filter 19 ",  "filter 20 ",  "filter 11 ",  "module 19 ",  "module 11 ",
    };
    std::vector<std::string> seen;
    // Each decoded line records the first expected event it contains, led by a space. The trailing
    // space in each entry keeps, for example, "module 1" from matching "module 10". Lines with no
    // expected event are skipped.
    for (const std::string& line : decoded.Lines())
        for (const std::string& event : expected)
            if (line.find(" " + event) != std::string::npos) {
                seen.push_back(event);
                break;
            }
    // Order and repeats both count: "module 19" must appear twice, in its two places.
    EXPECT_EQ(seen, expected) << decoded.output;
    // The factory tags the filter with a fresh GUID in its registry text form.
    EXPECT_TRUE(decoded.Contains(R"([{][0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}[}])"))
        << decoded.output;
    // The trace file is removed only when the test reaches its end.
    std::remove(tracePath.c_str());
}

}  // namespace
}  // namespace Brindle
