// Very large and very deep markup: one attribute value of 12 MB parses, on
// its own and through the whole pipeline; nesting past the documented depth
// ends with a status instead of running the stack out.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/RunProgram.h"
#include "support/XpsPackageWriter.h"
#include "runtime/xpsom/MarkupLimits.h"
#include "xpsom/MarkupTesting.h"

namespace Brindle::Testing {
namespace {

namespace fs = std::filesystem;
using namespace Runtime::Xpsom;

const std::string brindle = BRINDLE_BINARY_DIR "/brindle";

// A path whose Data is one line of about `bytes` bytes.
std::string HugePathPage(std::size_t bytes, std::size_t* points) {
    std::string data = "M 0,0 L";
    *points = 0;
    while (data.size() < bytes) {
        const std::size_t i = ++*points;
        data += " " + std::to_string(i % 1000) + "." + std::to_string(i % 7) + "," + std::to_string(i % 500);
    }
    return PageOf("<Path Fill=\"#FF000000\" Data=\"" + data + "\"/>");
}

std::string DeepPage(int depth) {
    std::string markup;
    markup.reserve(static_cast<std::size_t>(depth) * 18);
    for (int i = 0; i < depth; ++i) markup += "<Canvas>";
    for (int i = 0; i < depth; ++i) markup += "</Canvas>";
    return PageOf(markup);
}

using HugeMarkup = MarkupTest;

TEST_F(HugeMarkup, AnAttributeOfTwelveMegabytesParsesIntoOneMergedSegment) {
    std::size_t points = 0;
    const std::string markup = HugePathPage(12u << 20, &points);
    ASSERT_GT(markup.size(), 12u << 20);
    const Parsed parsed = Parse(markup);
    ASSERT_EQ(parsed.status, S_OK) << parsed.error;
    const Path& path = std::get<Path>(parsed.tree->children.at(0).value);
    ASSERT_EQ(path.data->figures.size(), 1u);
    ASSERT_EQ(path.data->figures[0].segments.size(), 1u);
    EXPECT_EQ(std::get<PolyLineSegment>(path.data->figures[0].segments[0]).points.size(), points);
}

TEST_F(HugeMarkup, MarkupLongerThanOnePieceIsReadToItsEndPastANamespaceError) {
    // libxml2 reports the undeclared prefix and goes on; so must the
    // reading, through every piece of the stream.
    std::string paths = "<Path undeclared:x=\"1\"/>";
    constexpr std::size_t count = 40000;
    for (std::size_t i = 0; i < count; ++i) paths += "<Path Data=\"M 0,0 L 10,10\" Fill=\"#FF000000\"/>\n";
    const Parsed parsed = Parse(PageOf(paths));
    ASSERT_EQ(parsed.status, S_OK) << parsed.error;
    EXPECT_EQ(parsed.tree->children.size(), count + 1);
}

TEST_F(HugeMarkup, NestingEndsWithAStatusPastTheDocumentedDepth) {
    // The page itself is one level.
    Parsed parsed = Parse(DeepPage(MaxMarkupDepth - 1));
    ASSERT_EQ(parsed.status, S_OK) << parsed.error;

    parsed = Parse(DeepPage(MaxMarkupDepth));
    EXPECT_EQ(parsed.status, XPS_E_INVALID_MARKUP);
    EXPECT_NE(parsed.error.find("nested too deeply"), std::string::npos) << parsed.error;

    parsed = Parse(DeepPage(100000));
    EXPECT_EQ(parsed.status, XPS_E_INVALID_MARKUP);
    EXPECT_NE(parsed.error.find("nested too deeply"), std::string::npos) << parsed.error;
}

class HugeMarkupJob : public testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("brindle-huge-" + std::to_string(getpid()) + "-" +
                                              testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    std::string Job(const std::string& pageMarkup) {
        XpsPackageWriter package;
        package.AddDocument();
        package.AddPage(pageMarkup);
        const std::string path = (folder / "job.xps").string();
        package.WriteFile(path);
        return path;
    }

    fs::path folder;
};

TEST_F(HugeMarkupJob, APageWithATwelveMegabyteAttributeGoesThroughPartsAndPrints) {
    std::size_t points = 0;
    const std::string job = Job(HugePathPage(12u << 20, &points));

    const ProgramResult parts = RunProgram({brindle, "parts", job});
    EXPECT_EQ(parts.exitStatus, 0) << parts.error;
    EXPECT_TRUE(parts.Contains("1\\.fpage")) << parts.output;

    const ProgramResult print = RunProgram({brindle, "print", job, "-o", (folder / "out").string()});
    EXPECT_EQ(print.exitStatus, 0) << print.error;
    EXPECT_EQ(print.error.find("Huge"), std::string::npos) << print.error;
}

TEST_F(HugeMarkupJob, APageNestedAHundredThousandDeepEndsWithTheMarkupStatus) {
    const std::string job = Job(DeepPage(100000));
    for (const char* command : {"parts", "print"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> arguments{brindle, command, job};
        if (std::string(command) == "print") arguments.insert(arguments.end(), {"-o", (folder / "out").string()});
        const ProgramResult result = RunProgram(arguments);
        EXPECT_NE(result.exitStatus, 0);
        EXPECT_NE(result.error.find("XPS_E_INVALID_MARKUP"), std::string::npos) << result.error;
        EXPECT_NE(result.error.find("nested too deeply"), std::string::npos) << result.error;
    }
}

}  // namespace
}  // namespace Brindle::Testing
