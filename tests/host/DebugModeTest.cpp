#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "host/DebugMode.h"
#include "host/FilterEvents.h"
#include "host/JPGRenderFilter.h"
#include "support/ScopedEnvironment.h"
#include "support/TraceCapture.h"

namespace Brindle {
namespace {

using Testing::TraceCapture;

// Points the registry at a file holding the given lines under the switch's
// key (or no key at all when `withKey` is false), for the object's life; the
// file goes with it.
class ScratchRegistry {
public:
    explicit ScratchRegistry(const std::string& values, bool withKey = true) { Write(values, withKey); }
    ~ScratchRegistry() { std::remove(path.c_str()); }
    ScratchRegistry(const ScratchRegistry&) = delete;
    ScratchRegistry& operator=(const ScratchRegistry&) = delete;

    void Write(const std::string& values, bool withKey = true) {
        std::ofstream file(path, std::ios::trunc);
        file << "Windows Registry Editor Version 5.00\n\n";
        if (withKey) file << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\corvix\\Tessera]\n" << values << "\n";
        file.close();
    }

private:
    // ctest runs each case in a process of its own, at the same time.
    const std::string path = testing::TempDir() + "debug-mode-" + std::to_string(getpid()) + ".reg";
    const Testing::ScopedEnvironment environment{{"BRINDLE_REGISTRY", path}};
};

void ConstructFilter() { (new JPGRenderFilter)->Release(); }

struct SwitchCase {
    const char* registryValue;
    bool withKey;
    int expected;
    const char* tracedText;  // event 39's text, or null when it must not be sent
};

void PrintTo(const SwitchCase& c, std::ostream* out) {
    *out << (c.withKey ? c.registryValue : "(no key)");
}

class DebugModeSwitch : public testing::TestWithParam<SwitchCase> {};

TEST_P(DebugModeSwitch, ReadAtConstructionIntoTheModuleFlag) {
    const SwitchCase& c = GetParam();
    const ScratchRegistry registry(c.registryValue, c.withKey);
    DebugMode = 1 - c.expected;  // so that the construction must write it

    TraceCapture capture;
    ConstructFilter();
    const auto records = capture.Stop();

    EXPECT_EQ(DebugMode.load(), c.expected);
    std::vector<int> expectedEvents = {40, 10, 11};
    if (c.tracedText != nullptr) expectedEvents.insert(expectedEvents.begin(), 39);
    EXPECT_EQ(TraceCapture::Numbers(records, FilterEvents::messageGuid), expectedEvents);
    if (c.tracedText != nullptr) {
        const auto* text = TraceCapture::Find(records, FilterEvents::messageGuid, 39);
        ASSERT_NE(text, nullptr);
        ASSERT_EQ(text->arguments.size(), 1u);
        EXPECT_EQ(std::string(text->arguments[0].begin(), text->arguments[0].end()),
                  std::string(c.tracedText) + '\0');
    }
    const auto* result = TraceCapture::Find(records, FilterEvents::messageGuid, 40);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->arguments, (std::vector<std::vector<std::uint8_t>>{{std::uint8_t(c.expected), 0, 0, 0}}));
}

INSTANTIATE_TEST_SUITE_P(
    Values, DebugModeSwitch,
    testing::Values(SwitchCase{R"("IsDebugMode"="TRUE")", true, 1, "TRUE"},
                    SwitchCase{R"("isdebugmode"="true")", true, 1, "true"},
                    SwitchCase{R"("IsDebugMode"="True")", true, 1, "True"},
                    // Five characters or more do not fit the value's buffer.
                    SwitchCase{R"("IsDebugMode"="TRUE ")", true, 0, nullptr},
                    SwitchCase{R"("IsDebugMode"="FALSE")", true, 0, nullptr},
                    SwitchCase{R"("IsDebugMode"="1")", true, 0, "1"},
                    SwitchCase{R"("IsDebugMode"="")", true, 0, ""},
                    SwitchCase{R"("IsDebugMode"=dword:00000001)", true, 0, nullptr},
                    SwitchCase{R"("SomethingElse"="TRUE")", true, 0, nullptr},
                    SwitchCase{"", false, 0, nullptr}));

TEST(DebugModeSwitchAcrossJobs, TheLatestConstructionDecidesForEveryone) {
    ScratchRegistry registry(R"("IsDebugMode"="FALSE")");
    auto first = ComPtr<JPGRenderFilter>::Attach(new JPGRenderFilter);
    EXPECT_EQ(DebugMode.load(), 0);
    registry.Write(R"("IsDebugMode"="TRUE")");
    auto second = ComPtr<JPGRenderFilter>::Attach(new JPGRenderFilter);
    EXPECT_EQ(DebugMode.load(), 1);
    first.Reset();
    EXPECT_EQ(DebugMode.load(), 1);  // never reset by a destruction
}

}  // namespace
}  // namespace Brindle
