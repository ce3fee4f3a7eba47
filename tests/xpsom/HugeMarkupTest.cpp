// Very large and very deep markup: one attribute value of 12 MB parses, on
// its own and through the whole pipeline; nesting past the documented depth
// and nodes past the documented count end with a status instead of running
// the stack or the memory out.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/FakeObject.h"
#include "support/RunProgram.h"
#include "support/ScopedEnvironment.h"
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

// "<a/>" repeated to `bytes` inside a page: four bytes per node.
constexpr const char* emptyElement = "<a/>";

std::string EmptyElementsPage(std::size_t bytes) {
    std::string content;
    content.reserve(bytes);
    while (content.size() < bytes) content += emptyElement;
    return PageOf(content);
}

// A page of `bytes` of empty elements made as it is read, so that the test
// holds none of it; counts what the reader took.
class EmptyElementsStream final : public FakeObject<IStream> {
public:
    explicit EmptyElementsStream(std::size_t bytes) : head(PageOf("")), bytes(bytes) {
        tail = head.substr(head.find("</FixedPage>"));
        head.resize(head.size() - tail.size());
    }
    HRESULT Read(void* buffer, ULONG count, ULONG* read) override {
        auto* out = static_cast<char*>(buffer);
        ULONG done = 0;
        for (; done < count; ++done, ++position) {
            if (position < head.size()) out[done] = head[position];
            else if (position < head.size() + bytes) out[done] = emptyElement[(position - head.size()) % 4];
            else if (position < head.size() + bytes + tail.size()) out[done] = tail[position - head.size() - bytes];
            else break;
        }
        if (read) *read = done;
        return done < count ? S_FALSE : S_OK;
    }
    HRESULT Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }

    std::size_t position = 0;

private:
    std::string head, tail;
    std::size_t bytes;
};

using HugeMarkup = MarkupTest;

TEST_F(HugeMarkup, APageOfMoreNodesThanTheLimitIsRefusedOnceTheLimitIsCrossed) {
    // 250 MiB of "<a/>": five times the nodes allowed.
    constexpr std::size_t markupBytes = 250u << 20;
    const auto stream = MakeFake<EmptyElementsStream>(markupBytes);
    ComPtr<IXpsOMPage> page;
    Runtime::TakeErrorDescription();
    EXPECT_EQ(factory->CreatePageFromStream(stream.Get(), Name("/Documents/1/Pages/1.fpage").Get(), resources.Get(),
                                            FALSE, &page),
              XPS_E_INVALID_MARKUP);
    EXPECT_FALSE(page);
    const std::string error = Runtime::TakeErrorDescription();
    EXPECT_NE(error.find("too many nodes"), std::string::npos) << error;
    // Read no further than the limit's worth and the reader's one piece.
    EXPECT_LT(stream->position, static_cast<std::size_t>(MaxMarkupNodes) * 4 + (2u << 20));
}

TEST_F(HugeMarkup, APageJustUnderTheNodeLimitIsNotRefusedForItsCount) {
    // The page element and its Width and Height (namespace declarations are
    // not counted) leave room for MaxMarkupNodes - 3 elements; the page then
    // fails for what the elements are, not for their number.
    for (const auto& [elements, refusedForCount] : {std::pair{MaxMarkupNodes - 3, false}, {MaxMarkupNodes - 2, true}}) {
        SCOPED_TRACE(elements);
        const Parsed parsed = Parse(EmptyElementsPage(static_cast<std::size_t>(elements) * 4));
        EXPECT_EQ(parsed.status, XPS_E_INVALID_MARKUP);
        EXPECT_EQ(parsed.error.find("too many nodes") != std::string::npos, refusedForCount) << parsed.error;
    }
}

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

    std::string Job(const std::string& pageMarkup, bool compress = false) {
        XpsPackageWriter package;
        package.AddDocument();
        const std::string page = package.AddPage(pageMarkup);
        if (compress) {
            ZipItemOptions options;
            options.compress = true;
            package.SetItemOptions(page, options);
        }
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

// Runs the program with its output in files and gives its exit status and
// peak resident memory.
struct Measured {
    int exitStatus = -1;
    long peakKilobytes = 0;
    std::string error;
};
Measured RunMeasured(const std::vector<std::string>& arguments, const fs::path& folder) {
    const std::string errorFile = (folder / "stderr").string();
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_RDWR);
        const int error = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(null, 0);
        dup2(null, 1);
        dup2(error, 2);
        std::vector<char*> argv;
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    Measured measured;
    int status = 0;
    struct rusage usage {};
    if (child > 0 && wait4(child, &status, 0, &usage) == child && WIFEXITED(status)) {
        measured.exitStatus = WEXITSTATUS(status);
        measured.peakKilobytes = usage.ru_maxrss;
    }
    std::ifstream in(errorFile);
    measured.error.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return measured;
}

TEST_F(HugeMarkupJob, AQuarterGigabyteOfEmptyElementsIsRefusedInBoundedMemory) {
    // A job of a megabyte or so (the page deflates two hundredfold)
    // whose page would take gigabytes as a tree: refused at the node limit.
    const std::string job = Job(EmptyElementsPage(250u << 20), true);
    ASSERT_LT(fs::file_size(job), 2u << 20);
    for (const char* command : {"parts", "print"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> arguments{brindle, command, job};
        if (std::string(command) == "print") arguments.insert(arguments.end(), {"-o", (folder / "out").string()});
        const Measured result = RunMeasured(arguments, folder);
        EXPECT_NE(result.exitStatus, 0);
        EXPECT_NE(result.error.find("XPS_E_INVALID_MARKUP"), std::string::npos) << result.error;
        EXPECT_NE(result.error.find("too many nodes"), std::string::npos) << result.error;
        EXPECT_FALSE(fs::exists(folder / "out"));
#if !defined(__SANITIZE_ADDRESS__)
        // As a whole tree the page would take about 8.7 GB; read for the
        // parts it names, a few megabytes.
        EXPECT_LT(result.peakKilobytes, 256l << 10);
#endif
    }
}

// Geometry is held to the job's memory budget as it is read. At 16 MiB one
// geometry may hold 104,857 points (160 bytes each when drawn) and a part
// 1,048,576 (16 bytes each in the tree).
TEST_F(HugeMarkup, GeometryPastTheJobsMemoryBudgetIsRefusedAsItIsRead) {
    const ScopedEnvironment budget{{"BRINDLE_MEMORY_MB", "16"}};
    // "M0,0" and then `points - 1` lines.
    auto data = [](int points) {
        std::string text = "M0,0";
        for (int i = 1; i < points; ++i) text += " L1,1";
        return text;
    };
    auto path = [&](int points) { return "<Path Fill=\"#FF000000\" Data=\"" + data(points) + "\"/>"; };
    auto verbose = [](int points) {
        std::string text;
        for (int i = 1; i < points; ++i) text += " 1,1";
        return "<Path Fill=\"#FF000000\"><Path.Data><PathGeometry><PathFigure StartPoint=\"0,0\">"
               "<PolyLineSegment Points=\"" + text + "\"/></PathFigure></PathGeometry></Path.Data></Path>";
    };
    std::string tenPaths;
    for (int i = 0; i < 10; ++i) tenPaths += path(100000);
    struct Case {
        const char* name;
        std::string content;
        HRESULT status;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"one geometry at the limit", path(104857), S_OK, ""},
        {"one geometry a point past it", path(104858), E_OUTOFMEMORY, "a geometry of more than 104857 points"},
        {"the same in PathFigure markup", verbose(104858), E_OUTOFMEMORY, "a geometry of more than 104857 points"},
        {"ten geometries under it", tenPaths, S_OK, ""},
        {"eleven with the part past its limit", tenPaths + path(100000), E_OUTOFMEMORY,
         "the part's geometry holds more than 1048576 points"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed parsed = Parse(PageOf(c.content));
        EXPECT_EQ(parsed.status, c.status) << parsed.error;
        EXPECT_NE(parsed.error.find(c.says), std::string::npos) << parsed.error;
        if (c.status != S_OK) {
            EXPECT_NE(parsed.error.find("memory budget of 16 MiB (BRINDLE_MEMORY_MB)"), std::string::npos)
                << parsed.error;
        }
    }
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
