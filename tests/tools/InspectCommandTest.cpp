// `brindle inspect`, run as a program on streams built here byte by byte
// around images from the runtime's encoder.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/ImagingHelpers.h"
#include "support/RunProgram.h"

namespace Brindle::Testing {
namespace {

namespace fs = std::filesystem;

// The built program, run as a child process through RunProgram.
const std::string brindle = BRINDLE_BINARY_DIR "/brindle";

// Reads a whole file as bytes; a file that cannot be opened gives an empty string.
std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

void Append(Bytes& to, const Bytes& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }
// Writes the low `size` bytes of `value`, least significant first; for example, 258 with size 4
// gives 02 01 00 00.
void AppendLittleEndian(Bytes& to, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) to.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A stream as the writer frames it.
Bytes Frame(const std::vector<Bytes>& images, std::int32_t copies, const std::string& header) {
    // Lays out the header, the images, an offset table and an 8-byte trailer of page count and
    // copy count. With no images the header and table are left out, so Frame({}, 0, "") is the
    // trailer alone.
    Bytes stream;
    if (!images.empty()) Append(stream, Bytes(header.begin(), header.end()));
    std::uint64_t offset = 0;
    for (const Bytes& image : images) Append(stream, image);
    if (!images.empty()) {
        // The table opens with a zero word, then one word per image giving its offset from the
        // first image; for two images it reads 0, 0, l1, which is 24 bytes.
        AppendLittleEndian(stream, 0, 8);
        for (std::size_t i = 0; i < images.size(); ++i) {
            AppendLittleEndian(stream, offset, 8);
            offset += images[i].size();
        }
    }
    AppendLittleEndian(stream, images.size(), 4);
    // Copies go out as their 32-bit two's complement, so INT32_MIN becomes 00 00 00 80.
    AppendLittleEndian(stream, static_cast<std::uint32_t>(copies), 4);
    return stream;
}

class InspectCommandTest : public ::testing::Test {
protected:
    ApartmentScope apartment;
    // A folder per process id, so that concurrent runs do not share files.
    fs::path folder = fs::temp_directory_path() / ("brindle-inspect-" + std::to_string(::getpid()));
    std::vector<Bytes> images;

    void SetUp() override {
        fs::create_directories(folder);
        // Three JPEGs 40, 60 and 80 pixels wide and 60 high at 300 dpi, the values the listing
        // must report.
        for (UINT i = 0; i < 3; ++i) {
            ComPtr<IWICBitmap> bitmap = MakePhotoBitmap(40 + 20 * i, 60);
            bitmap->SetResolution(300, 300);
            images.push_back(EncodeJpeg(bitmap.Get()));
        }
    }
    void TearDown() override { fs::remove_all(folder); }

    std::string Write(const Bytes& stream, const std::string& name = "output") {
        const fs::path path = folder / name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()), stream.size());
        return path;
    }
};

TEST_F(InspectCommandTest, WholeStreamListsEveryPageAndTheTotals) {
    const Bytes stream = Frame(images, 2, "{\"copycount\":2}");
    const ProgramResult run = RunProgram({brindle, "inspect", Write(stream)});
    EXPECT_EQ(run.exitStatus, 0) << run.error;
    // The header is 15 bytes, so page 1 starts at byte 15 and each later page at 15 plus the
    // lengths before it.
    const std::uint64_t l1 = images[0].size(), l2 = images[1].size(), l3 = images[2].size();
    const std::vector<std::string> expected{
        "page 1: offset 15, length " + std::to_string(l1) + ", 40 x 60 pixels, 300 dpi",
        "page 2: offset " + std::to_string(15 + l1) + ", length " + std::to_string(l2) + ", 60 x 60 pixels, 300 dpi",
        "page 3: offset " + std::to_string(15 + l1 + l2) + ", length " + std::to_string(l3) +
            ", 80 x 60 pixels, 300 dpi",
        "3 pages, copy count 2 (header 2), " + std::to_string(stream.size()) + " bytes",
    };
    EXPECT_EQ(run.Lines(), expected);
}

TEST_F(InspectCommandTest, JobWithoutPagesAndStandardInput) {
    // Eight zero bytes are a trailer alone, with page count 0 and copy count 0.
    const Bytes empty(8, 0);
    const ProgramResult run = RunProgram({brindle, "inspect", "-"}, std::string(empty.begin(), empty.end()));
    EXPECT_EQ(run.exitStatus, 0) << run.error;
    EXPECT_EQ(run.Lines(), std::vector<std::string>{"0 pages, copy count 0, 8 bytes"});
}

TEST_F(InspectCommandTest, ExtractWritesEachImageAsItStands) {
    const fs::path pages = folder / "pages";
    fs::create_directories(pages);
    const ProgramResult run =
        RunProgram({brindle, "inspect", Write(Frame(images, 1, "{\"copycount\":1}")), "--extract", pages});
    ASSERT_EQ(run.exitStatus, 0) << run.error;
    for (std::size_t i = 0; i < images.size(); ++i) {
        std::ifstream file(pages / ("page-" + std::to_string(i + 1) + ".jpg"), std::ios::binary);
        EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(file), {}), images[i]) << i;
    }
}

TEST_F(InspectCommandTest, MalformedStreamNamesTheFieldAndItsOffset) {
    const Bytes whole = Frame({images[0], images[1]}, 1, "{\"copycount\":1}");
    // The trailer takes the last 8 bytes, and the two-image table the 24 before them.
    const std::size_t tableAt = whole.size() - 8 - 24;
    const std::size_t l1 = images[0].size();

    Bytes badEntry = whole;
    badEntry[tableAt + 16] ^= 0x01;  // entry 2: image 1's length
    Bytes badStart = whole;
    // Byte 15 is the first byte of image 1, right after the 15-byte header; zeroing it breaks the
    // JPEG start marker.
    badStart[15] = 0x00;
    Bytes cutImage = images[1];
    // Removes 298 bytes of image data but keeps the last two, the end-of-image marker, so the
    // image is framed as a whole yet cannot decode.
    cutImage.erase(cutImage.end() - 300, cutImage.end() - 2);
    Bytes trailing = images[0];
    // Two bytes after the end-of-image marker, which the expected message places at 15 plus the
    // image's size minus 2.
    trailing.insert(trailing.end(), {0x12, 0x34});

    const struct {
        const char* name;
        Bytes stream;
        std::string message;  // extended regular expression
    } cases[] = {
        {"shorter than the trailer", Bytes(7, 0), "trailer at byte 0: .*7 bytes"},
        {"bytes without pages", Bytes(12, 0), "page count at byte 4: is 0"},
        {"copy count without pages", Bytes{0, 0, 0, 0, 1, 0, 0, 0}, "copy count at byte 4"},
        {"negative page count", Frame({}, 0, "") = Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0},
         "page count at byte 0: is negative"},
        {"no room for the table", Bytes{1, 0, 0, 0, 1, 0, 0, 0}, "page count at byte 0"},
        {"header word", Frame({images[0]}, 1, "{\"copies\":1}"), "header at byte 5"},
        {"header count", Frame({images[0]}, 1, "{\"copycount\":x}"), "header at byte 13: .*no digits"},
        {"header too long", Frame({images[0]}, 1, "{\"copycount\":123456}"), "header at byte 18: .*more than 5"},
        {"copies -2147483648 at the stream's end", Frame({images[0]}, INT32_MIN, "{\"copycount\":1}"),
         "copy count at byte [0-9]+: is -2147483648"},
        {"table entry", badEntry, "image 1 at byte [0-9]+: .*where offset table entry 2 ends it"},
        {"image start", badStart, "image 1 at byte 15: does not start"},
        {"image cut short", Frame({images[0], cutImage}, 1, "{\"copycount\":1}"),
         "image 2 at byte " + std::to_string(15 + l1) + ": does not decode"},
        {"bytes after the image", Frame({trailing}, 1, "{\"copycount\":1}"),
         "image 1 at byte " + std::to_string(15 + trailing.size() - 2) + ": has 2 bytes after its end-of-image marker"},
    };
    const fs::path pages = folder / "pages";
    fs::create_directories(pages);
    // All cases share one pages folder, which must stay empty after each of them.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramResult run = RunProgram({brindle, "inspect", Write(c.stream), "--extract", pages});
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_TRUE(SearchPattern(run.error, c.message)) << run.error;
        EXPECT_TRUE(fs::is_empty(pages));  // nothing is extracted from a broken stream
    }
}

// /dev/zero never ends; the inspector must fail at the header at byte 0 rather than read on.
TEST_F(InspectCommandTest, EndlessInputThatIsNoStreamIsAnsweredAtOnce) {
    const ProgramResult run = RunProgram({brindle, "inspect", "/dev/zero"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.error.find("header at byte 0"), std::string::npos) << run.error;
}

TEST_F(InspectCommandTest, ExtractLeavesAnythingAlreadyAtAPagesNameAlone) {
    const std::string stream = Write(Frame(images, 1, "{\"copycount\":1}"));
    const fs::path pages = folder / "pages";
    fs::create_directories(pages);
    std::ofstream(folder / "victim") << "precious";
    // page-1.jpg is a symlink to a file outside the pages folder, and page-2.jpg is an ordinary
    // file already there.
    fs::create_symlink(folder / "victim", pages / "page-1.jpg");
    std::ofstream(pages / "page-2.jpg") << "earlier";
    // The first run stops at the symlink. Once the symlink is removed, the second run gets past
    // page 1 and stops at page-2.jpg. The removal after each run clears any page-1.jpg that was
    // written.
    for (const char* page : {"page-1.jpg", "page-2.jpg"}) {
        SCOPED_TRACE(page);
        const ProgramResult run = RunProgram({brindle, "inspect", stream, "--extract", pages});
        // Exit status 2 for a page name already taken, as for usage errors, not 1 as for malformed
        // streams.
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_NE(run.error.find(page), std::string::npos) << run.error;
        fs::remove(pages / "page-1.jpg");
    }
    EXPECT_EQ(ReadFile(folder / "victim"), "precious");
    EXPECT_EQ(ReadFile(pages / "page-2.jpg"), "earlier");
}

TEST_F(InspectCommandTest, UsageAndUnreadableInputAreNotTakenForMalformedStreams) {
    // No input path, or two of them, is a usage error with status 2.
    EXPECT_EQ(RunProgram({brindle, "inspect"}).exitStatus, 2);
    EXPECT_EQ(RunProgram({brindle, "inspect", "a", "b"}).exitStatus, 2);
    const ProgramResult missing = RunProgram({brindle, "inspect", (folder / "missing").string()});
    EXPECT_EQ(missing.exitStatus, 2);
    // A missing file is reported as "cannot read" with status 2, unlike status 1 for a malformed
    // stream.
    EXPECT_NE(missing.error.find("cannot read"), std::string::npos);
}

}  // namespace
}  // namespace Brindle::Testing
