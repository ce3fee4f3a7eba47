// Every document of the shared corpus printed by `brindle print` in the
// sanitizer build, where AddressSanitizer, UndefinedBehaviorSanitizer and
// LeakSanitizer watch the whole run: a report of any of them fails the
// document. (The normal build prints and compares the corpus in the
// fidelity tests.) One test per document, so that each has its own time.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/RunProgram.h"
#include "support/ScopedEnvironment.h"

namespace Brindle::Testing {
namespace {

#ifdef BRINDLE_SANITIZER_BUILD

namespace fs = std::filesystem;

const std::string brindle = BRINDLE_BINARY_DIR "/brindle";
const fs::path corpus = fs::path(BRINDLE_SOURCE_DIR) / ".." / "shared" / "corpus" / "xps";

std::vector<std::string> CorpusDocuments() {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(corpus, error))
        if (entry.path().extension() == ".xps") names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

class CorpusUnderSanitizers : public testing::TestWithParam<std::string> {};

TEST_P(CorpusUnderSanitizers, PrintsWithoutAReport) {
    const fs::path output =
        fs::temp_directory_path() / ("brindle-corpus-" + std::to_string(getpid()) + "-" + GetParam() + ".out");
    // LeakSanitizer on whatever the environment says of the rest.
    const char* options = std::getenv("ASAN_OPTIONS");
    const ScopedEnvironment leaks{{"ASAN_OPTIONS", std::string(options ? options : "") + ":detect_leaks=1"}};
    const ProgramResult printed = RunProgram({brindle, "print", (corpus / (GetParam() + ".xps")).string(), "-o", output});
    const ProgramResult inspected = RunProgram({brindle, "inspect", output.string()});
    fs::remove(output);
    EXPECT_EQ(printed.exitStatus, 0) << printed.error;
    EXPECT_EQ(printed.error.find("Sanitizer"), std::string::npos) << printed.error;
    EXPECT_EQ(printed.error.find("runtime error"), std::string::npos) << printed.error;
    EXPECT_EQ(inspected.exitStatus, 0) << inspected.error;
    EXPECT_EQ(inspected.error.find("Sanitizer"), std::string::npos) << inspected.error;
}

INSTANTIATE_TEST_SUITE_P(EachDocument, CorpusUnderSanitizers, testing::ValuesIn(CorpusDocuments()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });
#endif

}  // namespace
}  // namespace Brindle::Testing
