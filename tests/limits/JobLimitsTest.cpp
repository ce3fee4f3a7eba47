// Jobs whose one page would need far more memory than the job's budget,
// run through `brindle print`: each ends with E_OUTOFMEMORY and a reason,
// promptly, without the process taking what the page asks for.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

#include "support/RunProgram.h"
#include "support/ScopedEnvironment.h"
#include "support/XpsPackageWriter.h"

namespace Brindle::Testing {
namespace {

namespace fs = std::filesystem;

const std::string brindle = BRINDLE_BINARY_DIR "/brindle";

void PutBigEndian(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

void PutChunk(std::string& png, const char* type, const std::string& data) {
    PutBigEndian(png, static_cast<std::uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    png += typed;
    PutBigEndian(png, static_cast<std::uint32_t>(
                          crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

// A black PNG of one bit a pixel: a few tens of kilobytes for a picture of
// gigabytes once decoded.
std::string BlackPng(std::uint32_t width, std::uint32_t height) {
    std::string header;
    PutBigEndian(header, width);
    PutBigEndian(header, height);
    header += std::string("\x01\x00\x00\x00\x00", 5);  // 1 bit, grey, deflate, no filter, no interlace
    const std::size_t rowBytes = 1 + (width + 7) / 8;  // a filter byte and the row
    const std::string rows(rowBytes * height, '\0');
    uLongf size = compressBound(static_cast<uLong>(rows.size()));
    std::string data(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(data.data()), &size, reinterpret_cast<const Bytef*>(rows.data()),
                        static_cast<uLong>(rows.size()), 9),
              Z_OK);
    data.resize(size);
    std::string png("\x89PNG\r\n\x1a\n", 8);
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", data);
    PutChunk(png, "IEND", "");
    return png;
}

// One page of 50 image parts, each the same square PNG of `pixels` a side,
// drawn over `width` x `height` units at the page's corner.
XpsPackageWriter FiftyImages(const std::string& png, int pixels, int width, int height) {
    const std::string w = std::to_string(width), h = std::to_string(height), side = std::to_string(pixels);
    XpsPackageWriter package;
    std::string body;
    for (int i = 1; i <= 50; ++i) {
        const std::string name = "/Resources/image-" + std::to_string(i) + ".png";
        package.AddPart(name, "image/png", png);
        body += "<Path Data=\"M 0,0 L " + w + ",0 " + w + "," + h + " 0," + h +
                " Z\"><Path.Fill><ImageBrush ImageSource=\"" + name + "\" Viewbox=\"0,0," + side + "," + side +
                "\" ViewboxUnits=\"Absolute\" Viewport=\"0,0," + w + "," + h +
                "\" ViewportUnits=\"Absolute\"/></Path.Fill></Path>\n";
    }
    package.AddPage(XpsPackageWriter::PageMarkup(body));
    return package;
}

// `bytes` zero bytes as a raw deflate stream (about a thousandth of their
// size), with the CRC-32 of what it inflates to.
std::string ZerosDeflated(std::uint64_t bytes, std::uint32_t* crc) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 1, Z_DEFLATED, -15, 9, Z_RLE), Z_OK);
    const std::string zeros(1 << 20, '\0');
    std::string out;
    char buffer[1 << 16];
    *crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
    for (std::uint64_t left = bytes;;) {
        const uInt piece = static_cast<uInt>(std::min<std::uint64_t>(left, zeros.size()));
        *crc = static_cast<std::uint32_t>(crc32(*crc, reinterpret_cast<const Bytef*>(zeros.data()), piece));
        left -= piece;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        stream.avail_in = piece;
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int status = Z_OK;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            status = deflate(&stream, flush);
            out.append(buffer, sizeof buffer - stream.avail_out);
        } while (stream.avail_out == 0);
        if (flush == Z_FINISH) {
            EXPECT_EQ(status, Z_STREAM_END);
            break;
        }
    }
    deflateEnd(&stream);
    return out;
}

// The most resident memory any program this test ran has had, in MiB.
long ChildrenPeakMiB() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss / 1024;  // KiB on Linux
}

bool ErrorSays(const ProgramResult& result, const std::string& text) {
    return result.error.find(text) != std::string::npos;
}

class JobLimits : public testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("brindle-limits-" + std::to_string(getpid()) + "-" +
                                              testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    ProgramResult Print(const XpsPackageWriter& package) {
        const std::string job = (folder / "job.xps").string();
        package.WriteFile(job);
        output = (folder / "job.out").string();
        return RunProgram({brindle, "print", job, "-o", output});
    }

    fs::path folder;
    std::string output;
    // The default budget unless a test sets one.
    ScopedEnvironment environment{{"BRINDLE_MEMORY_MB", std::nullopt}};
};

TEST_F(JobLimits, FiftyImagesOfTwentyThousandPixelsASideEndThePageOutOfMemory) {
    const std::string png = BlackPng(20000, 20000);
    ASSERT_LT(png.size(), 200u * 1024);
    const ProgramResult result = Print(FiftyImages(png, 20000, 384, 576));
    EXPECT_EQ(result.exitStatus, 1) << result.error;
    EXPECT_TRUE(ErrorSays(result, "the job failed: 0x8007000E E_OUTOFMEMORY")) << result.error;
    EXPECT_TRUE(ErrorSays(result,
                          "brindle: the image /Resources/image-1.png (20000 x 20000 pixels, decoded) needs "
                          "2035 MiB, more than the "))
        << result.error;
    EXPECT_TRUE(ErrorSays(result, "left of the job's memory budget of 1024 MiB (BRINDLE_MEMORY_MB)")) << result.error;
    EXPECT_FALSE(fs::exists(output));
    // Refused from the headers: nothing of the pictures' 1.6 GB each.
    EXPECT_LT(ChildrenPeakMiB(), 400);
}

TEST_F(JobLimits, ImagesThatFitOneAtATimePrintWhateverTheirNumber) {
    // 50 images of 1000 x 1000 pixels (5 MiB each with their halvings)
    // under a budget of 32 MiB: each is let go once drawn.
    environment.Set("BRINDLE_MEMORY_MB", "32");
    const std::string png = BlackPng(1000, 1000);
    const ProgramResult result = Print(FiftyImages(png, 1000, 38, 38));
    EXPECT_EQ(result.exitStatus, 0) << result.error;
}

// Canvases with an opacity nested 1,990 deep: each is drawn into a group of
// its own, page-sized here. Unbudgeted they took 14.5 GB; held to the budget
// the page ends out of memory once the groups would not fit.
TEST_F(JobLimits, NestedOpacityGroupsPastTheBudgetEndThePageOutOfMemory) {
    std::string body;
    for (int i = 0; i < 1990; ++i) body += "<Canvas Opacity=\"0.5\">";
    body += "<Path Fill=\"#FF000000\" Data=\"M 0,0 L 816,0 816,1056 0,1056 Z\"/>";
    for (int i = 0; i < 1990; ++i) body += "</Canvas>";
    XpsPackageWriter package;
    package.AddPage(XpsPackageWriter::PageMarkup(body));

    const ProgramResult result = Print(package);
    EXPECT_EQ(result.exitStatus, 1) << result.error;
    EXPECT_TRUE(ErrorSays(result, "the job failed: 0x8007000E E_OUTOFMEMORY")) << result.error;
    EXPECT_TRUE(ErrorSays(result, "brindle: an opacity group of ")) << result.error;
    EXPECT_TRUE(ErrorSays(result, "left of the job's memory budget of 1024 MiB (BRINDLE_MEMORY_MB)")) << result.error;
    EXPECT_FALSE(fs::exists(output));
    EXPECT_LT(ChildrenPeakMiB(), 400);
}

// Five million points against a budget of 64 MiB: the same refusal as fifty
// million against the default budget, found while the markup is read.
TEST_F(JobLimits, AGeometryPastTheBudgetEndsThePageOutOfMemoryBeforeItIsBuilt) {
    environment.Set("BRINDLE_MEMORY_MB", "64");
    std::string data = "M 0,0 L";
    data.reserve(data.size() + 4 * 5'000'000);
    for (int i = 0; i < 2'500'000; ++i) data += " 9,9 0,0";
    XpsPackageWriter package;
    const std::string page =
        package.AddPage(XpsPackageWriter::PageMarkup("<Path Data=\"" + data + "\" Stroke=\"#000000\"/>"));
    data = {};
    ZipItemOptions small;
    small.compress = true;
    package.SetItemOptions(page, small);

    const ProgramResult result = Print(package);
    EXPECT_EQ(result.exitStatus, 1) << result.error;
    EXPECT_TRUE(ErrorSays(result, "the job failed: 0x8007000E E_OUTOFMEMORY")) << result.error;
    EXPECT_TRUE(ErrorSays(result,
                          "a geometry of more than 419430 points needs more than the job's memory budget "
                          "of 64 MiB (BRINDLE_MEMORY_MB) to draw"))
        << result.error;
    EXPECT_FALSE(fs::exists(output));
}

// A resource part of 2 MB that inflates to 2 GiB of zeros: the filter
// copies each part it reads into memory of the part's length, so under a
// budget of 64 MiB the copy is refused before it is made, for fonts and
// images alike. Unbounded, each took 2 GiB and failed only once read.
TEST_F(JobLimits, APartInflatingToGigabytesIsRefusedBeforeItIsCopied) {
    struct Case {
        const char* part;
        const char* contentType;
        const char* body;
    };
    const Case cases[] = {
        {"/Resources/big.ttf", "application/vnd.ms-opentype",
         "<Glyphs FontUri=\"/Resources/big.ttf\" FontRenderingEmSize=\"12\" OriginX=\"10\" OriginY=\"20\" "
         "UnicodeString=\"A\" Fill=\"#FF000000\"/>"},
        {"/Resources/big.png", "image/png",
         "<Path Data=\"M 0,0 L 38,0 38,38 0,38 Z\"><Path.Fill><ImageBrush ImageSource=\"/Resources/big.png\" "
         "Viewbox=\"0,0,10,10\" ViewboxUnits=\"Absolute\" Viewport=\"0,0,38,38\" "
         "ViewportUnits=\"Absolute\"/></Path.Fill></Path>"},
    };
    ZipItemOptions bomb;
    bomb.alreadyDeflated = true;
    bomb.declaredSize = std::uint64_t{2} << 30;
    bomb.declaredCrc = 0;
    const std::string deflated = ZerosDeflated(*bomb.declaredSize, &*bomb.declaredCrc);
    ASSERT_LT(deflated.size(), 3u << 20);
    environment.Set("BRINDLE_MEMORY_MB", "64");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.part);
        XpsPackageWriter package;
        package.AddPart(c.part, c.contentType, deflated);
        package.SetItemOptions(c.part, bomb);
        package.AddPage(XpsPackageWriter::PageMarkup(c.body));

        const ProgramResult result = Print(package);
        EXPECT_EQ(result.exitStatus, 1) << result.error;
        EXPECT_TRUE(ErrorSays(result, "the job failed: 0x8007000E E_OUTOFMEMORY")) << result.error;
        EXPECT_TRUE(ErrorSays(result, "brindle: a memory block of 2048 MiB needs more than the ")) << result.error;
        EXPECT_TRUE(ErrorSays(result, "left of the job's memory budget of 64 MiB (BRINDLE_MEMORY_MB)")) << result.error;
        EXPECT_FALSE(fs::exists(output));
    }
    EXPECT_LT(ChildrenPeakMiB(), 400);
}

// An 8 x 8 grey progressive JPEG (cjpeg -progressive -grayscale), its frame
// header then made to declare width x height pixels.
std::string ProgressiveJpegClaiming(std::uint16_t width, std::uint16_t height) {
    const std::string hex =
        "ffd8ffe000104a46494600010100000100010000ffdb004300100b0c0e0c0a100e0d0e1211101318281a181616183123251d283a"
        "333d3c3933383740485c4e404457453738506d51575f626768673e4d71797064785c656763ffc2000b080008000801011100ffc4"
        "0014000100000000000000000000000000000004ffda00080101000000012fffc40014100100000000000000000000000000000000"
        "ffda00080101000105027fffc40014100100000000000000000000000000000000ffda0008010100063f027fffc400141001000000"
        "00000000000000000000000000ffda0008010100013f217fffda0008010100000010ff00ffc4001410010000000000000000000000"
        "0000000000ffda0008010100013f107fffd9";
    std::string jpeg;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        jpeg.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    const std::size_t frame = jpeg.find("\xff\xc2");  // SOF2: length, precision, height, width
    jpeg[frame + 5] = static_cast<char>(height >> 8);
    jpeg[frame + 6] = static_cast<char>(height);
    jpeg[frame + 7] = static_cast<char>(width >> 8);
    jpeg[frame + 8] = static_cast<char>(width);
    return jpeg;
}

// libjpeg holds a progressive file's coefficients for the whole image (128
// bytes for each 8 x 8 block), whatever the scale it is decoded at: 122 MiB
// for 8000 x 8000 grey pixels from a file of 281 bytes, drawn small. They
// are held against the job's budget like the decoded pixels.
TEST_F(JobLimits, AProgressiveJpegsCoefficientsPastTheBudgetEndThePageOutOfMemory) {
    environment.Set("BRINDLE_MEMORY_MB", "64");
    XpsPackageWriter package;
    package.AddPart("/Resources/huge.jpg", "image/jpeg", ProgressiveJpegClaiming(8000, 8000));
    package.AddPage(XpsPackageWriter::PageMarkup(
        "<Path Data=\"M 0,0 L 38,0 38,38 0,38 Z\"><Path.Fill><ImageBrush ImageSource=\"/Resources/huge.jpg\" "
        "Viewbox=\"0,0,8000,8000\" ViewboxUnits=\"Absolute\" Viewport=\"0,0,38,38\" "
        "ViewportUnits=\"Absolute\"/></Path.Fill></Path>"));

    const ProgramResult result = Print(package);
    EXPECT_EQ(result.exitStatus, 1) << result.error;
    EXPECT_TRUE(ErrorSays(result, "the job failed: 0x8007000E E_OUTOFMEMORY")) << result.error;
    EXPECT_TRUE(ErrorSays(result,
                          "brindle: the JPEG image /Resources/huge.jpg (8000 x 8000 pixels, its coefficients while "
                          "it is decoded) needs 123 MiB, more than the "))
        << result.error;
    EXPECT_TRUE(ErrorSays(result, "left of the job's memory budget of 64 MiB (BRINDLE_MEMORY_MB)")) << result.error;
    EXPECT_FALSE(fs::exists(output));
}

}  // namespace
}  // namespace Brindle::Testing
